// Listing decoder and attribute naming.
#include "client/listing.h"

#include "base/hex_escape.h"
#include "protocol/listing_record.h"

namespace orvane::client {

namespace {

// Takes the zero-based record index and reports it counted from one. It always throws, which is
// why the last case in DecodeListing needs no break.
[[noreturn]] void Reject(std::size_t record, std::string_view field, std::string_view text) {
  std::string message = "malformed listing: record " + std::to_string(record + 1) + ": " +
                        std::string(field) + " field ";
  // A field over 32 bytes is reported by its length alone, which keeps the message short however
  // large the bad field is.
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
  // Nothing is converted until the whole reply has passed, so a bad record late in the listing
  // yields an exception and never a partial result.
  std::vector<ListingFields> fields;
  const ListingProblem problem = DecodeListingRecords(reply, fields);
  switch (problem.kind) {
    case ListingProblem::Kind::kNone:
      break;
    case ListingProblem::Kind::kUnterminated:
      throw MalformedReply("malformed listing: " + std::to_string(problem.count) +
                           " bytes after the last 0x00 byte");
    case ListingProblem::Kind::kFieldCount:
      throw MalformedReply("malformed listing: " + std::to_string(problem.count) +
                           " fields, not a multiple of five");
    case ListingProblem::Kind::kNumber:
      Reject(problem.record, problem.field, problem.text);
  }
  std::vector<ListingRecord> records;
  records.reserve(fields.size());
  for (const ListingFields& f : fields) {
    // Name and target are copied into strings of their own, so the records stay valid after the
    // reply is gone; ListDir passes a temporary that dies as soon as this returns.
    records.push_back(ListingRecord{std::string(f.name), f.time, f.size, f.attr, std::string(f.target)});
  }
  return records;
}

// Each letter has its own position, so several can show at once: a read-only directory gives
// "d--r-".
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
    // The one is unsigned so that the shift to bit 31 stays well defined.
    const std::uint32_t mask = std::uint32_t{1} << bit;
    if ((attr & mask) == 0) continue;
    // mask holds exactly one bit, so a case matches only if its constant is a single bit too. A
    // set bit without a case keeps its position as its name: 0x80000000 gives "bit31".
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
