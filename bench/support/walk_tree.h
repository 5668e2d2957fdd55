// The walk benchmark's generated tree, shaped like software and home trees: about
// `directories` directories holding 0 to a few hundred entries each (most small, a
// few large), sparse files of varied sizes, modes and times (before 1970 and after
// 2038 too), symbolic links to files, to directories, dangling, looping and longer
// than the listing reports, FIFOs, deep chains, and names with high bytes, leading
// dots and '\'. Deterministic from its seed. Built once in a folder under `parent`
// that holds the tree ("root") and a stamp naming its version, seed and size; a later
// run that finds the stamp reuses the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::bench {

struct WalkTree {
  std::string path;  // the root to walk
  bool reused = false;
  double build_seconds = 0;
};

// Returns the tree, building it first when no matching stamp is found; throws
// std::runtime_error when a file-system call fails while building.
WalkTree EnsureWalkTree(const std::string& parent, std::uint64_t seed, std::size_t directories);

}  // namespace orvane::bench
