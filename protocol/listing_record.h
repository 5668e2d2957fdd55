// The wire's listing record: five 0x00-ended fields per entry (name, time, size,
// attribute word, target), numbers in decimal. Append throws std::bad_alloc when
// memory runs out; the decoder is pure and says where a reply is no listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/reply_buffer.h"

namespace orvane {

struct ListingFields {
  std::string_view name;    // raw bytes
  std::int32_t time = 0;    // Unix seconds, low 32 bits
  std::int64_t size = 0;
  std::uint32_t attr = 0;   // the attribute word
  std::string_view target;  // raw bytes; empty unless a readable symbolic link
};

void AppendListingRecord(ReplyBuffer& reply, const ListingFields& record);

// Why a reply is no listing; the first found of: bytes after the last 0x00, a field
// count not a multiple of five, then, record by record, a number field that is not
// an optional '-' and decimal digits within its type.
struct ListingProblem {
  enum class Kind { kNone, kUnterminated, kFieldCount, kNumber };
  Kind kind = Kind::kNone;
  std::size_t count = 0;   // kUnterminated: bytes after the last 0x00; kFieldCount: fields
  std::size_t record = 0;  // kNumber: its index, from 0
  std::string_view field;  // kNumber: "time", "size" or "attribute"
  std::string_view text;   // kNumber: the field's bytes
};

// Appends every record of reply to out (views into reply); on a problem, out holds
// the records before it.
ListingProblem DecodeListingRecords(std::string_view reply, std::vector<ListingFields>& out);

}  // namespace orvane
