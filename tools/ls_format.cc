// Listing text for ls, ls -l and stat.
#include "tools/ls_format.h"

#include <algorithm>

#include "client/time_text.h"

namespace orvane::ctl {

using client::ListingRecord;

std::string FormatNames(const std::vector<ListingRecord>& records) {
  std::string out;
  for (const ListingRecord& record : records) {
    out += record.name;
    out += '\n';
  }
  return out;
}

std::string FormatLong(const std::vector<ListingRecord>& records) {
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
    out += record.name;
    if (record.attr & AttrSymLink) {
      out += " -> ";
      out += record.target;
    }
    out += '\n';
  }
  return out;
}

std::string FormatStat(const ListingRecord& record) {
  std::string out = "name: " + record.name + '\n';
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
  if (record.attr & AttrSymLink) out += "target: " + record.target + '\n';
  return out;
}

}  // namespace orvane::ctl
