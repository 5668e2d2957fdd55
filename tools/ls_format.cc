// Listing text for ls, ls -l and stat.
#include "tools/ls_format.h"

#include <algorithm>

#include "client/shell_quoting.h"
#include "client/time_text.h"

namespace orvane::ctl {

using client::ListingRecord;

// Turns listing records into the text of ls, ls -l and stat. The formatters first add up the space
// they need and then append into one buffer, with NameStyle deciding how names and link targets
// are written. ShownSize predicts what AppendName will write, so the two must treat each style
// alike. Records are printed in the order given; a caller that wants them sorted calls SortByName
// first.
std::string ShowName(std::string_view bytes, NameStyle style) {
  return style == NameStyle::kShellEscape ? client::ShellEscape(bytes) : std::string(bytes);
}

namespace {

std::size_t ShownSize(std::string_view bytes, NameStyle style) {
  return style == NameStyle::kShellEscape ? client::ShellEscapedSize(bytes) : bytes.size();
}

// "2001-09-09T01:46:40Z": the width of every time the agent can hold.
constexpr std::size_t kTimeWidth = 20;

}  // namespace

void AppendName(std::string& out, std::string_view bytes, NameStyle style) {
  if (style == NameStyle::kShellEscape) {
    client::AppendShellEscape(out, bytes);
  } else {
    out += bytes;
  }
}

std::string HumanSize(std::int64_t size) {
  // Negative sizes leave here too, so the unsigned conversion below sees only positive values.
  if (size < 1024) return std::to_string(size);
  constexpr char kUnits[] = "KMGTPE";
  // 128 bits are needed because bytes * 10 can exceed 64 bits for sizes near 2^63.
  const auto bytes = static_cast<unsigned __int128>(size);
  unsigned __int128 unit = 1;
  // The string_view stops before the array's terminating NUL, which would otherwise be tried as a
  // unit.
  for (const char letter : std::string_view(kUnits)) {
    unit *= 1024;
    // Adding unit - 1 rounds up: 1300 bytes give (13000 + 1023) / 1024 = 13 tenths, shown as
    // "1.3K".
    const auto tenths = static_cast<std::uint64_t>((bytes * 10 + unit - 1) / unit);
    // The test uses the rounded value, so 10200 bytes reach 100 tenths and become "10K", not
    // "10.0K".
    if (tenths < 100) {
      return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10) + letter;
    }
    const auto whole = static_cast<std::uint64_t>((bytes + unit - 1) / unit);
    // A value that rounds up to 1024 moves to the next unit: 1048000 bytes are shown as "1.0M",
    // not "1024K".
    if (whole < 1024) return std::to_string(whole) + letter;
  }
  return std::to_string(size);  // not reached: 2^63 bytes are 8.0E
}

void SortByName(std::vector<ListingRecord>& records) {
  // std::string compares its bytes as unsigned char, as memcmp and C-locale ls do.
  std::stable_sort(records.begin(), records.end(),
                   [](const ListingRecord& a, const ListingRecord& b) { return a.name < b.name; });
}

std::string FormatNames(const std::vector<ListingRecord>& records, NameStyle style) {
  // Sized first: a listing the size of the reply costs one buffer, not a
  // doubling one.
  std::size_t size = 0;
  for (const ListingRecord& record : records) size += ShownSize(record.name, style) + 1;
  std::string out;
  out.reserve(size);
  for (const ListingRecord& record : records) {
    AppendName(out, record.name, style);
    out += '\n';
  }
  return out;
}

std::string FormatLong(const std::vector<ListingRecord>& records, NameStyle style,
                       bool human_sizes) {
  // Used for both measuring and printing, so the column width fits what is printed.
  const auto shown_size = [human_sizes](const ListingRecord& record) {
    return human_sizes ? HumanSize(record.size) : std::to_string(record.size);
  };
  std::size_t width = 1;
  std::size_t names = 0;
  for (const ListingRecord& record : records) {
    width = std::max(width, shown_size(record).size());
    names += ShownSize(record.name, style);
    // The 4 is the length of " -> ".
    if (record.attr & AttrSymLink) names += ShownSize(record.target, style) + 4;
  }
  std::string out;
  // Per record: five attribute letters, the size column, the time, three blanks between the fields
  // and the newline.
  out.reserve(names + records.size() * (5 + 1 + width + 1 + kTimeWidth + 1 + 1));
  for (const ListingRecord& record : records) {
    const std::string size = shown_size(record);
    out += client::AttributeLetters(record.attr);
    out += ' ';
    out.append(width - size.size(), ' ');
    out += size;
    out += ' ';
    out += client::FormatUtc(record.time);
    out += ' ';
    AppendName(out, record.name, style);
    if (record.attr & AttrSymLink) {
      out += " -> ";
      AppendName(out, record.target, style);
    }
    out += '\n';
  }
  return out;
}

std::string FormatStat(const ListingRecord& record, NameStyle style) {
  std::string out;
  // The 200 is an allowance for the keys and numbers; a longer text would still fit, at the cost
  // of a reallocation.
  out.reserve(ShownSize(record.name, style) + ShownSize(record.target, style) + 200);
  out += "name: ";
  AppendName(out, record.name, style);
  out += '\n';
  out += "time: " + std::to_string(record.time) + " (" + client::FormatUtc(record.time) + ")\n";
  out += "size: " + std::to_string(record.size) + '\n';
  out += "attributes: " + std::to_string(record.attr) + ' ' +
         client::AttributeLetters(record.attr) + " (";
  const std::vector<std::string> names = client::AttributeNames(record.attr);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ' ';
    out += names[i];
  }
  out += ")\n";
  if (record.attr & AttrSymLink) {
    out += "target: ";
    AppendName(out, record.target, style);
    out += '\n';
  }
  return out;
}

}  // namespace orvane::ctl
