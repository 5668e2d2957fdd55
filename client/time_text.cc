// Dates through <chrono>'s civil calendar (proleptic Gregorian, every year and leap
// rule, times before 1970 included), so nothing depends on the C library's time-zone
// state.
#include "client/time_text.h"

#include <charconv>
#include <chrono>
#include <limits>

namespace orvane::client {

namespace {

namespace chr = std::chrono;

constexpr std::int64_t kSecondsPerDay = 86400;

// Zeros go on the left, so 7 at width 2 becomes "07"; a value with more digits than width is
// written whole, not cut.
void AppendPadded(std::string& out, std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (digits.size() < static_cast<std::size_t>(width)) {
    out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  }
  out += digits;
}

// Exactly `width` ASCII digits at text[at...].
bool Digits(std::string_view text, std::size_t at, std::size_t width, unsigned& value) {
  // Checked before any indexing, so text that ends early is a plain mismatch and callers need no
  // length test of their own.
  if (at + width > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

bool Char(std::string_view text, std::size_t at, char expected) {
  return at < text.size() && text[at] == expected;
}

}  // namespace

std::string FormatUtc(std::int64_t unix_seconds) {
  const chr::sys_seconds time{chr::seconds{unix_seconds}};
  // floor rounds towards the earlier day, which keeps the clock part from going negative before
  // 1970: -1 falls on day -1 and leaves 86399 seconds, giving 1969-12-31T23:59:59Z.
  const auto day = chr::floor<chr::days>(time);
  const chr::year_month_day date{day};
  const chr::hh_mm_ss clock{time - day};
  std::string out;
  AppendPadded(out, static_cast<int>(date.year()), 4);
  out += '-';
  AppendPadded(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  AppendPadded(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  AppendPadded(out, clock.hours().count(), 2);
  out += ':';
  AppendPadded(out, clock.minutes().count(), 2);
  out += ':';
  AppendPadded(out, clock.seconds().count(), 2);
  out += 'Z';
  return out;
}

std::optional<std::int64_t> ParseIsoUtc(std::string_view text) {
  unsigned year = 0, month = 0, day = 0;
  if (!Digits(text, 0, 4, year) || !Char(text, 4, '-') || !Digits(text, 5, 2, month) ||
      !Char(text, 7, '-') || !Digits(text, 8, 2, day)) {
    return std::nullopt;
  }
  const chr::year_month_day date{chr::year{static_cast<int>(year)}, chr::month{month},
                                 chr::day{day}};
  // Two digits still admit month 13 or 30 February, so the calendar has to accept the date before
  // it is turned into a day count.
  if (!date.ok()) return std::nullopt;
  // 2001-09-09 is day 11574, so its midnight is 999993600; adding 01:46:40 (6400 seconds) gives
  // 1000000000.
  const std::int64_t midnight =
      chr::sys_days{date}.time_since_epoch().count() * kSecondsPerDay;
  if (text.size() == 10) return midnight;

  unsigned hour = 0, minute = 0, second = 0;
  if (!Char(text, 10, 'T') || !Digits(text, 11, 2, hour) || !Char(text, 13, ':') ||
      !Digits(text, 14, 2, minute) || !Char(text, 16, ':') || !Digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // Second 60 is refused too, so a leap second cannot be written.
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::int64_t local = midnight + hour * 3600 + minute * 60 + second;

  // The seconds matched at 17 and 18, so the text has at least 19 bytes and substr cannot throw;
  // an empty zone fails the size test below.
  const std::string_view zone = text.substr(19);
  if (zone == "Z") return local;
  unsigned offset_hours = 0, offset_minutes = 0;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
      !Digits(zone, 1, 2, offset_hours) || !Char(zone, 3, ':') ||
      !Digits(zone, 4, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
    return std::nullopt;
  }
  // "+05:30" gives 19800, so 1970-01-01T00:00:00+05:30 becomes -19800.
  const std::int64_t offset = offset_hours * 3600 + offset_minutes * 60;
  // Local time is ahead of UTC by a positive offset, so UTC is local minus it.
  return zone[0] == '+' ? local - offset : local + offset;
}

std::optional<std::int32_t> ParseTimeArgument(std::string_view text) {
  std::optional<std::int64_t> parsed;
  if (text.starts_with('@')) {
    const std::string_view digits = text.substr(1);
    std::int64_t seconds = 0;
    const char* end = digits.data() + digits.size();
    // from_chars accepts a leading '-' but no '+' or space, and stops at the first byte that does
    // not fit; comparing stop with end therefore refuses "@12x", while a number beyond 64 bits
    // comes back as an error.
    const auto [stop, error] = std::from_chars(digits.data(), end, seconds, 10);
    if (!digits.empty() && error == std::errc{} && stop == end) parsed = seconds;
  } else {
    parsed = ParseIsoUtc(text);
  }
  // The range is tested while the value is still 64 bits wide, so "@2147483648" is refused instead
  // of wrapping to a negative time.
  if (!parsed || *parsed < std::numeric_limits<std::int32_t>::min() ||
      *parsed > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*parsed);
}

}  // namespace orvane::client
