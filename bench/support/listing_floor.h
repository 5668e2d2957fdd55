// The floor a listing is measured against: a bare loop over one directory with
// getdents64, fstatat and readlinkat that builds the record bytes of ListDir "DIR/*"
// in memory, with none of the service's structure, pool or transport. Names follow
// the listing's rules: the reported name is the part after the last '\', hidden is
// judged on it, and a link's target is read under that reported name.
#pragma once

#include <cstddef>
#include <string>

namespace orvane::bench {

// Lists every entry of dir in read order into out (cleared first).
void FloorListing(const std::string& dir, std::string& out);

// Appends the records of every entry of dir to out, reading the directory through
// the caller's buffer (kept across calls so a server pays for it once). A directory
// that cannot be opened appends nothing.
void AppendFloorListing(const char* dir, std::string& out, char* read_buffer, std::size_t size);

// The same bytes, but entries are examined in inode order (all names read first)
// and formatted in read order afterwards: the cold-cache experiment.
void FloorListingInodeOrder(const std::string& dir, std::string& out);

}  // namespace orvane::bench
