// The floor a listing is measured against: a bare loop over one directory with
// getdents64, fstatat and readlinkat that builds the same record bytes in memory,
// with none of the service's structure, pool or transport.
#pragma once

#include <string>

namespace orvane::bench {

// Lists every entry of dir in read order into out (cleared first).
void FloorListing(const std::string& dir, std::string& out);

// The same bytes, but entries are examined in inode order (all names read first)
// and formatted in read order afterwards: the cold-cache experiment.
void FloorListingInodeOrder(const std::string& dir, std::string& out);

}  // namespace orvane::bench
