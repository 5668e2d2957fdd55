// Listing replies of the agent: the record of one directory entry, the attribute
// word's bits, and the decoder from reply bytes to records. DecodeListing is a pure
// function over bytes: it either returns every record or throws MalformedReply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/client_error.h"
#include "protocol/attributes.h"

namespace orvane::client {

// One directory entry: five fields on the wire, each ended by a 0x00 byte.
struct ListingRecord {
  std::string name;    // raw bytes, any encoding
  std::int32_t time = 0;  // Unix seconds, cut to 32 bits by the agent
  std::int64_t size = 0;
  std::uint32_t attr = 0;
  std::string target;  // raw bytes; empty unless a readable symbolic link

  bool operator==(const ListingRecord&) const = default;
};

// Rejects a reply whose 0x00-ended fields do not form whole five-field records
// (bytes after the last 0x00 included) or whose time, size or attribute field is
// not a decimal number of its range. The message names the record and the field.
std::vector<ListingRecord> DecodeListing(std::string_view reply);

// Five fixed positions "dlhrs" (directory, link, hidden, read-only, system), '-'
// where the bit is clear. The archive bit is always set and so not shown.
std::string AttributeLetters(std::uint32_t attr);

// Names of the set bits, lowest first ("readonly", "hidden", "system",
// "directory", "archive", "symlink"); an unnamed bit shows as "bitN".
std::vector<std::string> AttributeNames(std::uint32_t attr);

}  // namespace orvane::client
