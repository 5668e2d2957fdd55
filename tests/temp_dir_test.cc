// The test scratch folder's cleanup: it removes everything it made and changes nothing
// that a link inside it leads to.
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane::testing {
namespace {

// The mask drops the file type bits, so the result compares directly with a chmod value such as
// 0751. lstat reports on a link itself, not on its target.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(TempDirCleanup, LeavesWhatALinkLeadsToAsItWas) {
  TempDir outside;
  // 0751 and 0604 both differ from the 0700 that the cleanup gives to directories, so a change
  // made through a link would show.
  ASSERT_EQ(::chmod(outside.path().c_str(), 0751), 0);
  WriteFile(outside / "kept.txt", "x");
  ASSERT_EQ(::chmod((outside / "kept.txt").c_str(), 0604), 0);
  std::string scratch;
  {
    TempDir dir;
    scratch = dir.path();
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "to-outside").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "kept.txt").c_str(), (dir / "to-file").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "locked/inner-link").c_str()), 0);
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
  }
  EXPECT_FALSE(Exists(scratch));
  EXPECT_EQ(ModeOf(outside.path()), 0751u);
  EXPECT_EQ(ModeOf(outside / "kept.txt"), 0604u);
}

TEST(TempDirCleanup, RemovesATreeDeeperThanItKeepsOpen) {
  std::string scratch;
  {
    TempDir dir;
    scratch = dir.path();
    std::string path = dir.path();
    // With the root this makes 301 levels against the 64 kept open, so the upper 237 lose their
    // descriptors on the way down and must be reopened through ".." on the way up.
    for (int level = 0; level < 300; ++level) {
      path += "/d";
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << level;
      WriteFile(path + "/f", "x");
    }
  }
  EXPECT_FALSE(Exists(scratch));
}

}  // namespace
}  // namespace orvane::testing
