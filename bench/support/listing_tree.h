// Benchmark directories for listings: one flat directory of many entries (regular
// files of varied sizes, about 5% symbolic links, a few subdirectories) inside a
// private parent, so that even ".." stays unchanged while it is measured. Made with
// calls relative to the open directory so a million entries take seconds; removed
// again by the destructor.
#pragma once

#include <cstddef>
#include <string>

namespace orvane::bench {

class ListingTree {
 public:
  ListingTree(const std::string& parent, std::size_t entries);
  ~ListingTree();
  ListingTree(const ListingTree&) = delete;
  ListingTree& operator=(const ListingTree&) = delete;

  const std::string& path() const { return path_; }
  std::size_t entries() const { return entries_; }

 private:
  std::string parent_;
  std::string path_;
  std::size_t entries_;
};

}  // namespace orvane::bench
