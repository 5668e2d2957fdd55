// The CreateDir chain walk and share-prefix rule against an in-memory tree that
// records every stat and mkdir, so the order of calls is checked exactly.
#include "fsops/create_dir_walk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvane {
namespace {

using namespace std::string_literals;

// Directories and files by name. Like the system it sees a path only up to a
// 0x00 byte; trailing '/' are dropped for the look-up (on a file they give ENOTDIR).
class RecordingTree : public DirectoryOps {
 public:
  std::set<std::string> dirs{"/"};
  std::set<std::string> files;
  std::map<std::string, int> mkdir_errors;
  std::vector<std::string> calls;

  int StatDirectory(std::string_view path) override {
    calls.push_back("stat " + std::string(path));
    const std::string key = Key(path);
    if (dirs.contains(key)) return 0;
    if (files.contains(key)) return Seen(path).ends_with('/') ? ENOTDIR : kNotDirectory;
    return ENOENT;
  }

  int MakeDirectory(std::string_view path) override {
    calls.push_back("mkdir " + std::string(path));
    const std::string key = Key(path);
    if (auto it = mkdir_errors.find(key); it != mkdir_errors.end()) return it->second;
    if (dirs.contains(key) || files.contains(key)) return EEXIST;
    dirs.insert(key);
    return 0;
  }

 private:
  static std::string Seen(std::string_view path) { return std::string(path.substr(0, path.find('\0'))); }
  static std::string Key(std::string_view path) {
    std::string key = Seen(path);
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
  }
};

struct WalkCase {
  const char* name;
  std::string path;
  std::vector<std::string> dirs;
  std::vector<std::string> files;
  std::map<std::string, int> mkdir_errors;
  int result;
  std::vector<std::string> calls;
  std::vector<std::string> dirs_after;  // beyond "/" and the given ones
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class ChainWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ChainWalkTest, CallsInOrderAndResult) {
  const auto& c = GetParam();
  RecordingTree tree;
  tree.dirs.insert(c.dirs.begin(), c.dirs.end());
  tree.files.insert(c.files.begin(), c.files.end());
  tree.mkdir_errors = c.mkdir_errors;
  std::set<std::string> expected_dirs = tree.dirs;
  expected_dirs.insert(c.dirs_after.begin(), c.dirs_after.end());

  EXPECT_EQ(WalkDirectoryChain(c.path, tree), c.result);
  EXPECT_EQ(tree.calls, c.calls);
  EXPECT_EQ(tree.dirs, expected_dirs);
}

INSTANTIATE_TEST_SUITE_P(
    CreateDir, ChainWalkTest,
    ::testing::Values(
        WalkCase{"TrailingSeparatorFromNothing", "a/b/c/", {}, {}, {}, 0,
                 {"stat a/b/c", "stat a/b", "stat a", "mkdir a", "mkdir a/b", "mkdir a/b/c"},
                 {"a", "a/b", "a/b/c"}},
        WalkCase{"AbsoluteUnderExisting", "/srv/x", {"/srv"}, {}, {}, 0,
                 {"stat /srv/x", "stat /srv", "mkdir /srv/x"}, {"/srv/x"}},
        WalkCase{"Root", "/", {}, {}, {}, 0, {}, {}},
        WalkCase{"DoubleRoot", "//", {}, {}, {}, 0, {"stat /"}, {}},
        WalkCase{"Empty", "", {}, {}, {}, 0, {}, {}},
        WalkCase{"ExistingDirectory", "d", {"d"}, {}, {}, 0, {"stat d"}, {}},
        WalkCase{"ExistingDirectoryOneTrailingSeparator", "d/", {"d"}, {}, {}, 0, {"stat d"}, {}},
        WalkCase{"RegularFile", "f", {}, {"f"}, {}, EEXIST, {"stat f", "mkdir f"}, {}},
        WalkCase{"UnderRegularFile", "f/x", {}, {"f"}, {}, EEXIST,
                 {"stat f/x", "stat f", "mkdir f"}, {}},
        WalkCase{"DoubleSeparatorParentMissing", "a//b", {}, {}, {}, ENOENT,
                 {"stat a//b", "stat a/"}, {}},
        WalkCase{"DoubleSeparatorParentPresent", "a//b", {"a"}, {}, {}, 0,
                 {"stat a//b", "stat a/", "mkdir a//b"}, {"a//b"}},
        WalkCase{"TwoTrailingSeparatorsMissing", "m//", {}, {}, {}, ENOENT, {"stat m/"}, {}},
        WalkCase{"FailurePartWayKeepsLevelsMade", "x/y/z", {}, {}, {{"x/y", EACCES}}, EACCES,
                 {"stat x/y/z", "stat x/y", "stat x", "mkdir x", "mkdir x/y"}, {"x"}},
        WalkCase{"ZeroByteStringStepsOnWholePath", "a/\0b/c"s, {}, {}, {}, EEXIST,
                 {"stat a/\0b/c"s, "stat a/\0b"s, "stat a", "mkdir a", "mkdir a/\0b"s}, {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Keeps only the lengths, so a very deep chain costs little memory. It also checks
// what lets the system ops hand a path to the kernel as it is, with no copy and
// no scan of its bytes: every level arrives as a prefix of one buffer with a 0x00
// right after it. A walk that passed plain views of its argument would make the
// system ops copy each level to terminate it, a cost that grows with the square
// of the path's length.
class CountingTree : public DirectoryOps {
 public:
  std::vector<std::size_t> stats;
  std::vector<std::size_t> mkdirs;
  std::size_t unterminated = 0;
  std::set<const char*> buffers;
  int StatDirectory(std::string_view path) override {
    Check(path);
    stats.push_back(path.size());
    return ENOENT;
  }
  int MakeDirectory(std::string_view path) override {
    Check(path);
    mkdirs.push_back(path.size());
    return 0;
  }

 private:
  void Check(std::string_view path) {
    if (path.data()[path.size()] != '\0') ++unterminated;
    buffers.insert(path.data());
  }
};

void ExpectEveryLevelInOrder(std::string_view path, std::size_t levels, std::size_t step) {
  CountingTree tree;
  ASSERT_EQ(WalkDirectoryChain(std::string(path), tree), 0);
  ASSERT_EQ(tree.stats.size(), levels);
  ASSERT_EQ(tree.mkdirs.size(), levels);
  for (std::size_t i = 0; i < levels; ++i) {
    ASSERT_EQ(tree.stats[i], path.size() - step * i);
    ASSERT_EQ(tree.mkdirs[i], path.size() - step * (levels - 1 - i));
  }
  EXPECT_EQ(tree.unterminated, 0u);
  EXPECT_EQ(tree.buffers.size(), 1u);
}

TEST(ChainWalkDepthTest, HundredsOfThousandsOfLevelsDoNotGrowTheStack) {
  constexpr std::size_t kLevels = 300000;
  std::string path = "a";
  for (std::size_t i = 1; i < kLevels; ++i) path.append("/a");
  ExpectEveryLevelInOrder(path, kLevels, 2);
}

// A 2 MiB payload as a peer may send it: its levels reach the ops terminated in one
// buffer, including a 0x00 byte inside the path (the system then sees less of each).
TEST(ChainWalkDepthTest, TwoMebibytePathHandsEveryLevelTerminatedInOneBuffer) {
  constexpr std::size_t kStep = 4;  // "abc/"
  constexpr std::size_t kLevels = (2u << 20) / kStep;
  std::string path = "abc";
  for (std::size_t i = 1; i < kLevels; ++i) path.append("/abc");
  const std::size_t middle = path.size() / 2 / kStep * kStep + 1;
  ASSERT_EQ(path[middle], 'b');
  path[middle] = '\0';  // inside a component, so the levels stay the same
  ExpectEveryLevelInOrder(path, kLevels, kStep);
}

struct PrefixCase {
  std::string payload;
  std::optional<std::string> prefix;
};

TEST(SharePrefixTest, TwoSeparatorsThenTwoComponents) {
  const PrefixCase cases[] = {
      {"//host/share/dir", "//host/share"},
      {"\\\\host\\share\\dir", "\\\\host\\share"},
      {"/\\host/share\\dir", "/\\host/share"},
      {"//", "//"},
      {"//h", "//h"},
      {"//h/", "//h/"},
      {"///x/y", "///x"},
      {"\\\\", "\\\\"},
      {"/", std::nullopt},
      {"\\", std::nullopt},
      {"/a//b", std::nullopt},
      {"a//b", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto prefix = SharePrefix(c.payload);
    EXPECT_EQ(prefix ? std::optional<std::string>(*prefix) : std::nullopt, c.prefix) << c.payload;
  }
}

struct CheckCase {
  std::string payload;
  std::vector<std::string> dirs;
  std::vector<std::string> files;
  int result;
  std::vector<std::string> calls;
};

TEST(SharePrefixTest, CheckPassesFailsOrMendsNotADirectory) {
  const CheckCase cases[] = {
      {"//host/share/dir", {}, {}, 0, {}},  // starts with "//": no look-up needed
      {"//", {}, {}, 0, {"stat //"}},
      {"a/b", {}, {}, 0, {}},
      {"\\\\host\\share\\dir", {}, {}, ENOENT, {"stat \\\\host\\share"}},
      {"\\\\host\\share\\dir", {"\\\\host\\share"}, {}, 0, {"stat \\\\host\\share"}},
      {"\\\\host\\share\\dir", {}, {"\\\\host\\share"}, ENOTDIR, {"stat \\\\host\\share"}},
      {"/\\x", {}, {}, ENOENT, {"stat /\\x"}},
      {"\\\\", {}, {}, ENOENT, {"stat \\\\"}},
  };
  for (const auto& c : cases) {
    RecordingTree tree;
    tree.dirs.insert(c.dirs.begin(), c.dirs.end());
    tree.files.insert(c.files.begin(), c.files.end());
    EXPECT_EQ(CheckSharePrefix(c.payload, tree), c.result) << c.payload;
    EXPECT_EQ(tree.calls, c.calls) << c.payload;
  }
}

}  // namespace
}  // namespace orvane
