// Times as operators write them: Unix seconds and ISO-8601 UTC text. Pure
// functions, no time zone database and no locale: the agent's times are UTC seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::client {

// "2001-09-09T01:46:40Z"; works for any second of the proleptic Gregorian
// calendar in years 0 to 9999, before 1970 included.
std::string FormatUtc(std::int64_t unix_seconds);

// "YYYY-MM-DDTHH:MM:SS" followed by "Z" or an offset "+HH:MM"/"-HH:MM", or a bare
// date "YYYY-MM-DD" (midnight UTC). Nothing else: no fractions, no week dates.
std::optional<std::int64_t> ParseIsoUtc(std::string_view text);

// A time for the agent, which holds a signed 32-bit count of seconds: decimal
// Unix seconds after '@' ("@-5", "@1000000000"), as GNU date and touch write
// them, or ISO-8601 text as above. Nothing when the text is neither (a bare
// number included) or lies outside 1901-12-13T20:45:52Z .. 2038-01-19T03:14:07Z.
std::optional<std::int32_t> ParseTimeArgument(std::string_view text);

}  // namespace orvane::client
