// Directories are populated in a random order drawn from the seed (so depths vary as
// in real trees), every call relative to an open directory. A tree is built with its
// stamp under a ".building" name and renamed into place whole, so a stamp only ever
// names a complete tree.
#include "bench/support/walk_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace orvane::bench {

namespace {

constexpr int kVersion = 1;

// splitmix64: the same sequence on every platform, unlike the standard distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }
  std::uint64_t Range(std::uint64_t low, std::uint64_t high) { return low + Below(high - low + 1); }
  bool PerMille(unsigned chance) { return Below(1000) < chance; }

 private:
  std::uint64_t state_;
};

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("walk tree: " + what + " failed: " + std::strerror(errno));
}

// File stems: ordinary sources and documents, dot files, UTF-8 and raw high bytes,
// blanks, a leading "..", and '\' (reported by the part after it).
constexpr const char* kFileStems[] = {
    "main",     "index",        "README",     "Makefile", "util_",       "test_",   "config",
    "notes",    "image",        "libfoo.so.", "data",     "report",      ".bashrc", ".profile",
    ".env",     "r\xC3\xA9sum\xC3\xA9", "\xFF\xFE-raw", "with space", "..dots", "x",  "CHANGELOG",
    "module",   "package-lock", "win\\part",  "tab\there"};
constexpr const char* kExtensions[] = {"", ".c", ".h", ".cc", ".py", ".txt", ".json", ".o", ".png",
                                       ".md", ".so", ".tar.gz", ".jpg", ".log"};
constexpr const char* kDirStems[] = {"src",   "lib",      "include", "docs",      "test",  "bin",
                                     "share", "pkg",      "build",   "Documents", "Music", ".cache",
                                     ".config", "node_modules", "vendor", "assets", "old",  "tmp"};
constexpr const char* kChainNames[] = {"com", "example", "project", "main", "java",
                                       "org", "internal", "impl",   "v2",   "core"};

struct Pending {
  std::string relative;  // from the tree's root, "" for the root itself
  unsigned depth = 0;
};

class Builder {
 public:
  Builder(int root, std::uint64_t seed, std::size_t directories)
      : root_(root), random_(seed), wanted_(directories) {}

  void Run() {
    pending_.push_back(Pending{});
    made_ = 1;
    while (!pending_.empty()) {
      const std::size_t pick = random_.Below(pending_.size());
      std::swap(pending_[pick], pending_.back());
      const Pending next = std::move(pending_.back());
      pending_.pop_back();
      Populate(next);
    }
  }

 private:
  // Most directories hold a handful of entries, a few hold hundreds.
  std::size_t EntryCount() {
    const auto r = random_.Below(1000);
    if (r < 450) return random_.Range(0, 4);
    if (r < 780) return random_.Range(5, 15);
    if (r < 940) return random_.Range(16, 50);
    if (r < 990) return random_.Range(51, 200);
    return random_.Range(201, 500);
  }

  std::size_t SubdirCount() {
    const auto r = random_.Below(1000);
    if (r < 500) return 0;
    if (r < 800) return random_.Range(1, 3);
    if (r < 950) return random_.Range(4, 10);
    return random_.Range(11, 40);
  }

  timespec Time() {
    const auto r = random_.Below(1000);
    std::int64_t seconds = 1'300'000'000 + static_cast<std::int64_t>(random_.Below(400'000'000));
    if (r < 20) seconds = -static_cast<std::int64_t>(random_.Below(1'000'000'000));
    if (r >= 980) seconds = 2'147'483'648LL + static_cast<std::int64_t>(random_.Below(2'000'000'000));
    return timespec{static_cast<time_t>(seconds), static_cast<long>(random_.Below(1'000'000'000))};
  }

  off_t Size() {
    const auto r = random_.Below(1000);
    if (r < 300) return 0;
    if (r < 700) return static_cast<off_t>(random_.Range(1, 4096));
    if (r < 900) return static_cast<off_t>(random_.Range(4097, 1 << 20));
    if (r < 980) return static_cast<off_t>(random_.Range(1 << 20, 100 << 20));
    return static_cast<off_t>(random_.Range(100 << 20, 8ULL << 30));
  }

  std::string FileName(std::size_t i) {
    return std::string(kFileStems[random_.Below(std::size(kFileStems))]) + std::to_string(i) +
           kExtensions[random_.Below(std::size(kExtensions))];
  }

  std::string LinkTarget(const std::string& own, const std::string& previous) {
    const auto r = random_.Below(100);
    if (r < 35) return previous.empty() ? "README" : previous;
    if (r < 50) return r % 3 == 0 ? "." : (r % 3 == 1 ? ".." : "../..");
    if (r < 75) return "missing/" + own;
    if (r < 80) return own;  // loops on itself: lstat works, stat does not
    if (r < 85) return std::string(random_.Range(2100, 3000), 'a') + "/end";  // cut at 2048
    return r % 2 == 0 ? "/usr/share" : "/nonexistent/" + own;
  }

  void SetTime(int dir, const char* name) {
    const timespec times[2] = {Time(), Time()};
    Check(::utimensat(dir, name, times, AT_SYMLINK_NOFOLLOW) == 0, "utimensat");
  }

  void MakeFile(int dir, const std::string& name) {
    const auto r = random_.Below(100);
    const mode_t mode = r < 10 ? 0444 : (r < 15 ? 0755 : 0644);
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    Check(fd >= 0, "openat " + name);
    const UniqueFd file(fd);
    Check(::ftruncate(fd, Size()) == 0, "ftruncate");
    Check(::fchmod(fd, mode) == 0, "fchmod");
    const timespec times[2] = {Time(), Time()};
    Check(::futimens(fd, times) == 0, "futimens");
  }

  void MakeEntries(int dir, std::size_t count) {
    std::string previous;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = FileName(i);
      const auto r = random_.Below(1000);
      // Names holding '\' stay regular files: the links among them are the two at the root.
      const bool plain = name.find('\\') != std::string::npos;
      if (r < 80 && !plain) {
        Check(::symlinkat(LinkTarget(name, previous).c_str(), dir, name.c_str()) == 0, "symlinkat");
        SetTime(dir, name.c_str());
      } else if (r < 83 && !plain) {
        Check(::mkfifoat(dir, name.c_str(), 0644) == 0, "mkfifoat");
        SetTime(dir, name.c_str());
      } else {
        MakeFile(dir, name);
      }
      previous = name;
    }
  }

  void AddDirectory(int dir, const Pending& parent, const std::string& name) {
    Check(::mkdirat(dir, name.c_str(), 0755) == 0, "mkdirat " + name);
    ++made_;
    pending_.push_back(Pending{parent.relative.empty() ? name : parent.relative + "/" + name,
                               parent.depth + 1});
  }

  // A run of single directories with a file or two each, like a Java package path.
  void AddChain(int dir, const Pending& parent) {
    std::string relative = parent.relative;
    int at = dir;
    std::vector<UniqueFd> held;
    const std::size_t length = random_.Range(6, 20);
    for (std::size_t step = 0; step < length && made_ < wanted_; ++step) {
      const std::string name = kChainNames[random_.Below(std::size(kChainNames))];
      Check(::mkdirat(at, name.c_str(), 0755) == 0, "mkdirat chain");
      ++made_;
      relative = relative.empty() ? name : relative + "/" + name;
      held.emplace_back(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      at = held.back().get();
      Check(at >= 0, "open chain");
      MakeEntries(at, random_.Range(0, 2));
    }
    if (at != dir) pending_.push_back(Pending{relative, parent.depth + static_cast<unsigned>(held.size())});
  }

  // Two links whose reported names collide: "x\y" is reported as "y", and its target
  // is read under that name.
  void AddRootOddities(int dir) {
    Check(::symlinkat("target-of-x-backslash-y", dir, "x\\y") == 0, "symlinkat");
    Check(::symlinkat("target-of-y", dir, "y") == 0, "symlinkat");
    MakeFile(dir, "z\\.hidden-by-last-part");
    MakeFile(dir, "ends-in-backslash\\");
  }

  void Populate(const Pending& here) {
    const int fd = ::openat(root_, here.relative.empty() ? "." : here.relative.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(fd >= 0, "open " + here.relative);
    const UniqueFd dir(fd);
    if (here.relative.empty()) AddRootOddities(fd);
    const std::size_t entries = EntryCount();
    MakeEntries(fd, entries);
    // The last directory still waiting always branches, so the tree reaches its size.
    std::size_t subdirs = SubdirCount();
    if (pending_.empty()) subdirs = std::max<std::size_t>(subdirs, 3);
    for (std::size_t i = 0; i < subdirs && made_ < wanted_; ++i) {
      AddDirectory(fd, here, std::string(kDirStems[random_.Below(std::size(kDirStems))]) + "-" +
                                 std::to_string(i));
    }
    if (made_ < wanted_ && random_.PerMille(20)) AddChain(fd, here);
    // A read-only directory (attribute 49) is left empty, so it can still be removed.
    if (made_ < wanted_ && random_.PerMille(30)) {
      Check(::mkdirat(fd, "read-only", 0555) == 0, "mkdirat read-only");
      ++made_;
    }
  }

  int root_;
  Random random_;
  std::size_t wanted_;
  std::size_t made_ = 0;
  std::vector<Pending> pending_;
};

std::string StampText(std::uint64_t seed, std::size_t directories) {
  std::ostringstream text;
  text << "orvane walk tree v" << kVersion << " seed " << seed << " directories " << directories << "\n";
  return text.str();
}

bool StampMatches(const std::string& stamp, const std::string& expected) {
  std::ifstream file(stamp);
  std::stringstream text;
  text << file.rdbuf();
  return file && text.str() == expected;
}

}  // namespace

WalkTree EnsureWalkTree(const std::string& parent, std::uint64_t seed, std::size_t directories) {
  // The stamp sits beside the walked root, in a folder that changes only while the
  // tree is built, so even the root's ".." record stays the same from run to run.
  const std::string folder =
      parent + "/orvane-walk-tree-" + std::to_string(seed) + "-" + std::to_string(directories);
  const std::string stamp = folder + "/stamp";
  const std::string expected = StampText(seed, directories);
  WalkTree tree;
  tree.path = folder + "/root";
  if (StampMatches(stamp, expected) && std::filesystem::is_directory(tree.path)) {
    tree.reused = true;
    return tree;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string building = folder + ".building";
  std::filesystem::remove_all(folder);
  std::filesystem::remove_all(building);
  Check(::mkdir(building.c_str(), 0755) == 0, "mkdir " + building);
  const std::string building_root = building + "/root";
  Check(::mkdir(building_root.c_str(), 0755) == 0, "mkdir " + building_root);
  {
    const UniqueFd root(::open(building_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Check(root.get() >= 0, "open " + building_root);
    Builder(root.get(), seed, directories).Run();
  }
  std::ofstream(building + "/stamp") << expected;
  Check(::rename(building.c_str(), folder.c_str()) == 0, "rename");
  tree.build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return tree;
}

}  // namespace orvane::bench
