// JSON rendering of listing records. Names and targets are raw bytes: valid UTF-8
// goes out as it is, anything else as text with U+FFFD for each bad byte plus an
// extra "name_hex" / "target_hex" field holding the exact bytes, so nothing is lost.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/listing.h"

namespace orvane::client {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

// Appends a quoted JSON string. Control characters, '"' and '\' are escaped;
// each byte that is not part of valid UTF-8 becomes U+FFFD.
void AppendJsonString(std::string& out, std::string_view bytes);

// Lower-case hex, two digits per byte.
std::string HexBytes(std::string_view bytes);

// {"name":..,"time":..,"time_utc":..,"size":..,"attr":..,"attributes":[..],"target":..}
std::string RecordToJson(const ListingRecord& record);

// A JSON array, one record per line; "[]" when there is none. Ends with a newline.
std::string ListingToJson(const std::vector<ListingRecord>& records);

}  // namespace orvane::client
