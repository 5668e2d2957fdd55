// Listing decoder and attribute naming.
#include "client/listing.h"

#include <charconv>
#include <system_error>

#include "base/hex_escape.h"

namespace orvane::client {

namespace {

constexpr std::size_t kFieldsPerRecord = 5;

// std::from_chars takes no '+' and no blanks, so a field passes only when it is
// an optional '-' and digits that fit T, with nothing left over.
template <typename T>
bool ParseDecimal(std::string_view field, T& value) {
  if (field.empty()) return false;
  const char* end = field.data() + field.size();
  const auto [stop, error] = std::from_chars(field.data(), end, value, 10);
  return error == std::errc{} && stop == end;
}

[[noreturn]] void Reject(std::size_t record, std::string_view field, std::string_view text) {
  std::string message = "malformed listing: record " + std::to_string(record + 1) + ": " +
                        std::string(field) + " field ";
  if (text.size() > 32) {
    message += "is not a number (" + std::to_string(text.size()) + " bytes)";
  } else {
    message += "\"";
    for (const char c : text) AppendEscaped(message, c);
    message += "\" is not a number of its range";
  }
  throw MalformedReply(message);
}

}  // namespace

std::vector<ListingRecord> DecodeListing(std::string_view reply) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < reply.size()) {
    const std::size_t end = reply.find('\0', start);
    if (end == std::string_view::npos) {
      throw MalformedReply("malformed listing: " + std::to_string(reply.size() - start) +
                           " bytes after the last 0x00 byte");
    }
    fields.push_back(reply.substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() % kFieldsPerRecord != 0) {
    throw MalformedReply("malformed listing: " + std::to_string(fields.size()) +
                         " fields, not a multiple of five");
  }
  std::vector<ListingRecord> records(fields.size() / kFieldsPerRecord);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string_view* f = &fields[i * kFieldsPerRecord];
    ListingRecord& record = records[i];
    record.name.assign(f[0]);
    if (!ParseDecimal(f[1], record.time)) Reject(i, "time", f[1]);
    if (!ParseDecimal(f[2], record.size)) Reject(i, "size", f[2]);
    if (!ParseDecimal(f[3], record.attr)) Reject(i, "attribute", f[3]);
    record.target.assign(f[4]);
  }
  return records;
}

std::string AttributeLetters(std::uint32_t attr) {
  std::string letters = "-----";
  if (attr & ::orvane::AttrDirectory) letters[0] = 'd';
  if (attr & ::orvane::AttrSymLink) letters[1] = 'l';
  if (attr & ::orvane::AttrHidden) letters[2] = 'h';
  if (attr & ::orvane::AttrReadOnly) letters[3] = 'r';
  if (attr & ::orvane::AttrSystem) letters[4] = 's';
  return letters;
}

std::vector<std::string> AttributeNames(std::uint32_t attr) {
  std::vector<std::string> names;
  for (int bit = 0; bit < 32; ++bit) {
    const std::uint32_t mask = std::uint32_t{1} << bit;
    if ((attr & mask) == 0) continue;
    switch (mask) {
      case ::orvane::AttrReadOnly: names.emplace_back("readonly"); break;
      case ::orvane::AttrHidden: names.emplace_back("hidden"); break;
      case ::orvane::AttrSystem: names.emplace_back("system"); break;
      case ::orvane::AttrDirectory: names.emplace_back("directory"); break;
      case ::orvane::AttrArchive: names.emplace_back("archive"); break;
      case ::orvane::AttrSymLink: names.emplace_back("symlink"); break;
      default: names.push_back("bit" + std::to_string(bit));
    }
  }
  return names;
}

}  // namespace orvane::client
