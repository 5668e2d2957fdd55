// Entry i is a directory when i % 1000 == 7, a link when i % 20 == 3 (every third of
// them dangling), otherwise a sparse file whose size varies with i; names vary in
// length so records do too.
#include "bench/support/listing_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace orvane::bench {

namespace {

// Builds a directory whose contents follow entirely from the entry index, and takes it down by the
// same rule. The constructor makes a unique parent, then the listed directory, then the entries by
// index; the first call that fails throws. Since names can be computed again from the index, the
// destructor needs just the count and no stored list, so a change to the naming applies to both
// sides at once.
std::string EntryName(std::size_t i) {
  static const char* const kStems[] = {"a", "report", "backup-volume", "img_", "data.file.part"};
  // The index makes each name unique: 21 gives "report21.txt" and 22 gives "backup-volume22".
  return std::string(kStems[i % 5]) + std::to_string(i) + (i % 3 == 0 ? ".txt" : "");
}

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("benchmark tree: " + what + " failed");
}

}  // namespace

ListingTree::ListingTree(const std::string& parent, std::size_t entries) : entries_(entries) {
  // mkdtemp writes the chosen name over the X characters, so the string must be writable and is
  // read back afterwards.
  std::string pattern = parent + "/orvane-listing-bench-XXXXXX";
  Check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  parent_ = pattern;
  path_ = parent_ + "/listed";
  Check(::mkdir(path_.c_str(), 0755) == 0, "mkdir");
  const UniqueFd dir(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Check(dir.valid(), "open");
  for (std::size_t i = 0; i < entries; ++i) {
    const std::string name = EntryName(i);
    if (i % 1000 == 7) {
      Check(::mkdirat(dir.get(), name.c_str(), 0755) == 0, "mkdirat");
    } else if (i % 20 == 3) {
      // Entry 3 points to "missing/img_3.txt", which does not exist; entry 23 points to entry 24,
      // a regular file, provided the tree has that many entries.
      const std::string target = i % 3 == 0 ? "missing/" + name : EntryName(i + 1);
      Check(::symlinkat(target.c_str(), dir.get(), name.c_str()) == 0, "symlinkat");
    } else {
      const UniqueFd fd(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      Check(fd.valid(), "openat");
      // Every fourth index stays empty; entry 13 gets 102947 % 100000 = 2947 bytes, set without
      // writing data.
      if (i % 4 != 0) Check(::ftruncate(fd.get(), static_cast<off_t>((i * 7919) % 100000)) == 0, "ftruncate");
    }
  }
}

ListingTree::~ListingTree() {
  {
    const UniqueFd dir(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    for (std::size_t i = 0; i < entries_; ++i) {
      const std::string name = EntryName(i);
      // Most entries are not directories, so plain removal goes first; it fails on a directory,
      // which the second call removes.
      if (::unlinkat(dir.get(), name.c_str(), 0) != 0) ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR);
    }
  }
  ::rmdir(path_.c_str());
  ::rmdir(parent_.c_str());
}

}  // namespace orvane::bench
