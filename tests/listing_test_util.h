// Helpers shared by the listing tests: expected record bytes, directory order as
// the system returns it, and fixture builders that fail the test loudly.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fsops/handlers.h"
#include "tests/fs_entry_table.h"
#include "tests/support/dir_stream.h"

namespace orvane::testing {

inline std::string Record(std::string_view name, std::int64_t time, std::int64_t size,
                          std::uint32_t attr, std::string_view target = {}) {
  std::string out(name);
  out.push_back('\0');
  out += std::to_string(time) + '\0' + std::to_string(size) + '\0' + std::to_string(attr) + '\0';
  out.append(target);
  out.push_back('\0');
  return out;
}

inline std::string List(std::string_view payload, const HandlerContext& context = {}) {
  return Run(ListDir, payload, context);
}

// Entry names in the order readdir yields them, "." and ".." included.
inline std::vector<std::string> DirectoryOrder(const std::string& path) {
  return testing::DirectoryNames(path);
}

inline void SetMtime(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline void MakeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

inline void MakeDir(const std::string& path, mode_t mode = 0755) {
  ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

inline struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The record a listing gives for an entry whose attribute word the test knows.
inline std::string RecordOf(const std::string& path, std::string_view name, std::uint32_t attr,
                            std::string_view target = {}) {
  const struct stat st = Lstat(path);
  return Record(name, static_cast<std::int32_t>(st.st_mtime), st.st_size, attr, target);
}

// Equality of long replies, reported as the first differing offset instead of the
// whole text.
inline ::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const std::size_t from = at < 40 ? 0 : at - 40;
  return ::testing::AssertionFailure()
         << "sizes " << actual.size() << " and " << expected.size() << ", first difference at " << at
         << "; actual near it: '" << actual.substr(from, 80) << "', expected: '"
         << expected.substr(from, 80) << "'";
}

}  // namespace orvane::testing
