// Listing text for ls, ls -l and stat.
#include "tools/ls_format.h"

#include <algorithm>

#include "client/shell_quoting.h"
#include "client/time_text.h"

namespace orvane::ctl {

using client::ListingRecord;

std::string ShowName(std::string_view bytes, NameStyle style) {
  return style == NameStyle::kShellEscape ? client::ShellEscape(bytes) : std::string(bytes);
}

void SortByName(std::vector<ListingRecord>& records) {
  // std::string compares its bytes as unsigned char, as memcmp and C-locale ls do.
  std::stable_sort(records.begin(), records.end(),
                   [](const ListingRecord& a, const ListingRecord& b) { return a.name < b.name; });
}

std::string FormatNames(const std::vector<ListingRecord>& records, NameStyle style) {
  std::string out;
  for (const ListingRecord& record : records) {
    out += ShowName(record.name, style);
    out += '\n';
  }
  return out;
}

std::string FormatLong(const std::vector<ListingRecord>& records, NameStyle style) {
  std::size_t width = 1;
  for (const ListingRecord& record : records) {
    width = std::max(width, std::to_string(record.size).size());
  }
  std::string out;
  for (const ListingRecord& record : records) {
    const std::string size = std::to_string(record.size);
    out += client::AttributeLetters(record.attr);
    out += ' ';
    out.append(width - size.size(), ' ');
    out += size;
    out += ' ';
    out += client::FormatUtc(record.time);
    out += ' ';
    out += ShowName(record.name, style);
    if (record.attr & AttrSymLink) {
      out += " -> ";
      out += ShowName(record.target, style);
    }
    out += '\n';
  }
  return out;
}

std::string FormatStat(const ListingRecord& record, NameStyle style) {
  std::string out = "name: " + ShowName(record.name, style) + '\n';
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
  if (record.attr & AttrSymLink) out += "target: " + ShowName(record.target, style) + '\n';
  return out;
}

}  // namespace orvane::ctl
