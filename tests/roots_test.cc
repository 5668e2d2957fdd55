// Confinement to roots: the setting's strict parsing, and where request paths may
// lead once they are resolved beneath a root (links, "..", magic links, spellings).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "fsops/roots.h"
#include "base/start_error.h"
#include "tests/fs_entry_table.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

using testing::TempDir;
using testing::WriteFile;

// root/            the one root
//   d/f            a file inside
//   inner -> d     a link that stays inside
//   up -> ../outside, abs -> <tmp>/outside: links that leave
//   loop -> loop
// outside/secret   what no request may reach
// rootlink -> root a spelling of the root through a link
// rootside/secret  a sibling whose name starts like the root's
class RootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::Lay({{tmp_ / "root", 'd'},
                  {tmp_ / "root/d", 'd'},
                  {tmp_ / "outside", 'd'},
                  {tmp_ / "rootside", 'd'},
                  {tmp_ / "root/d/f", 'f', "f"},
                  {tmp_ / "outside/secret", 'f', "s"},
                  {tmp_ / "rootside/secret", 'f', "s"},
                  {tmp_ / "root/inner", 'l', "d"},
                  {tmp_ / "root/up", 'l', "../outside"},
                  {tmp_ / "root/abs", 'l', tmp_ / "outside"},
                  {tmp_ / "root/absin", 'l', tmp_ / "root/d"},
                  {tmp_ / "root/loop", 'l', "loop"},
                  {tmp_ / "root/viaup", 'l', "up"},
                  {tmp_ / "rootlink", 'l', "root"}});
    if (HasFatalFailure()) return;
    roots_ = Roots::Parse(tmp_ / "rootlink");
  }

  TempDir tmp_;
  Roots roots_;
};

TEST_F(RootsTest, LocateJudgesWhereThePathReallyLeads) {
  struct Case {
    std::string path;
    int error;
    const char* name;  // when error is 0
  };
  const std::string root = tmp_ / "root";
  const std::string link = tmp_ / "rootlink";
  const Case cases[] = {
      {root + "/d/f", 0, "f"},
      {link + "/d/f", 0, "f"},  // the root as configured, through its link
      {root + "//d///f", 0, "f"},
      {root + "/d/../d/f", 0, "f"},
      {root + "/inner/f", 0, "f"},
      {root + "/up", 0, "up"},  // the link itself, not followed
      {root + "/d/", 0, "d/"},
      {root + "/inner/", 0, "inner/"},  // followed, and it stays inside
      {root + "/missing/", 0, "missing/"},  // a missing last part is the call's to judge
      {root + "/up/", EACCES, nullptr},   // a trailing '/' follows the link: outside
      {root + "/abs//", EACCES, nullptr},
      {root + "/viaup/", EACCES, nullptr},
      {root + "/..", EACCES, nullptr},
      {root + "/d/../../outside/secret", EACCES, nullptr},
      {root + "/up/secret", EACCES, nullptr},
      {root + "/abs/secret", EACCES, nullptr},
      {root + "/absin/f", EACCES, nullptr},  // an absolute link never resolves beneath
      {root + "/loop/x", ELOOP, nullptr},
      {root + "/missing/x", ENOENT, nullptr},
      {root + "/d/f/x", ENOTDIR, nullptr},
      {tmp_ / "outside/secret", EACCES, nullptr},
      {tmp_ / "rootside/secret", EACCES, nullptr},
      {"/proc/self/root" + root + "/d/f", EACCES, nullptr},
      {"relative/d/f", EACCES, nullptr},
      {"", EACCES, nullptr},
      {root + std::string("/d/f\0/../../outside", 19), 0, "f"},  // the system sees up to 0x00
  };
  for (const Case& c : cases) {
    EntryPlace place;
    EXPECT_EQ(roots_.Locate(c.path, place), c.error) << c.path;
    if (c.error == 0 && c.name != nullptr) {
      EXPECT_EQ(place.name, c.name) << c.path;
      EXPECT_FALSE(place.is_root) << c.path;
    }
  }
}

TEST_F(RootsTest, TheRootItselfIsMarkedUnderEitherSpelling) {
  for (const std::string& path : {tmp_ / "root", tmp_ / "rootlink/", tmp_ / "root/d/.."}) {
    EntryPlace place;
    ASSERT_EQ(roots_.Locate(path, place), 0) << path;
    EXPECT_TRUE(place.is_root) << path;
  }
}

TEST_F(RootsTest, OpenFollowsLinksOnlyWhileTheyStayInside) {
  struct Case {
    std::string path;
    int error;
  };
  const std::string root = tmp_ / "root";
  const Case cases[] = {
      {root, 0},          {root + "/inner", 0},       {root + "/d/f", 0},
      {root + "/up", EACCES}, {root + "/abs", EACCES}, {root + "/loop", ELOOP},
      {tmp_ / "outside", EACCES},
  };
  for (const Case& c : cases) {
    UniqueFd fd;
    EXPECT_EQ(roots_.Open(c.path, O_PATH, fd), c.error) << c.path;
    EXPECT_EQ(fd.valid(), c.error == 0) << c.path;
  }
}

TEST_F(RootsTest, AListedLinkIsFollowedOnlyToTargetsInsideARoot) {
  OpenedDir dir;
  ASSERT_EQ(roots_.OpenListing(tmp_ / "root", dir), 0);
  struct Case {
    const char* name;
    std::string target;
    int error;
  };
  const Case cases[] = {
      {"inner", "d", 0},
      {"absin", tmp_ / "root/d", 0},  // absolute, but naming a root's inside
      {"up", "../outside", EACCES},
      {"viaup", "up", EACCES},  // a sibling that is itself a link out
      {"abs", tmp_ / "outside", EACCES},
      {"loop", "loop", ELOOP},
  };
  for (const Case& c : cases) {
    struct stat st;
    EXPECT_EQ(roots_.FollowListed(dir, c.name, c.target, st), c.error) << c.name;
    if (c.error == 0) {
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
    }
  }
}

TEST_F(RootsTest, UnconfinedPassesThePathAsItStands) {
  const Roots none;
  EntryPlace place;
  const std::string path = tmp_ / "outside/secret";
  ASSERT_EQ(none.Locate(path, place), 0);
  EXPECT_EQ(place.dir, AT_FDCWD);
  EXPECT_EQ(place.name, path);
  UniqueFd fd;
  EXPECT_EQ(none.Open(tmp_ / "root/up", O_PATH, fd), 0);
}

TEST(RootsMagicLinkTest, AMagicLinkIsOutsideEvenUnderTheWholeTree) {
  TempDir tmp;
  WriteFile(tmp / "f", "f");
  const Roots whole = Roots::Parse("/");
  UniqueFd fd;
  EXPECT_EQ(whole.Open("/proc/self/root" + (tmp / "f"), O_PATH, fd), EACCES);
  EXPECT_EQ(whole.Open(tmp / "f", O_PATH, fd), 0);
}

TEST(RootsParseTest, RejectsEachMalformedEntryByName) {
  TempDir tmp;
  testing::Lay({{tmp / "file", 'f', "x"}, {tmp / "dir", 'd'}});
  struct Case {
    std::string setting;
    std::optional<std::string> bad;  // nothing: accepted
  };
  const Case cases[] = {
      {"", std::nullopt},
      {tmp / "dir", std::nullopt},
      {tmp / "dir" + ":" + tmp.path(), std::nullopt},
      {"relative", "relative"},
      {tmp / "missing", tmp / "missing"},
      {tmp / "file", tmp / "file"},
      {tmp / "dir" + "::" + tmp.path(), ""},
      {tmp / "dir" + ":", ""},
      {":" + tmp.path(), ""},
  };
  for (const Case& c : cases) {
    if (!c.bad) {
      EXPECT_NO_THROW(Roots::Parse(c.setting)) << c.setting;
      continue;
    }
    try {
      Roots::Parse(c.setting);
      ADD_FAILURE() << "accepted " << c.setting;
    } catch (const StartError& failure) {
      EXPECT_EQ(std::string(failure.what()), "Invalid ORVANE_ROOTS entry: " + *c.bad) << c.setting;
    }
  }
}

}  // namespace
}  // namespace orvane
