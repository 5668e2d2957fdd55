// Confinement to roots through the real handlers: every command against a table of
// escape attempts (each must answer 13, or the empty listing, and change nothing
// outside), a few rows that must work inside, read-only mode, and a race that swaps
// a directory for a link to outside while removals run below it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fsops/handlers.h"
#include "fsops/roots.h"
#include "server/command_table.h"
#include "tests/fs_entry_table.h"
#include "tests/listing_test_util.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

using namespace std::string_literals;
using testing::TempDir;
using testing::WriteFile;

// Everything below a folder, by relative path: type, size, mtime and link text.
std::map<std::string, std::string> Snapshot(const std::string& top) {
  std::map<std::string, std::string> seen;
  for (const auto& item : std::filesystem::recursive_directory_iterator(top)) {
    struct stat st;
    const std::string path = item.path().string();
    if (::lstat(path.c_str(), &st) != 0) continue;
    seen[path.substr(top.size())] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) +
                                    " " + std::to_string(st.st_mtime) + " " +
                                    testing::ReadLink(path);
  }
  return seen;
}

// tmp/root        the root, also configured as tmp/rootlink (a link to it)
//   d/f  file  e/ (empty)  lf -> ../outside/secret  up -> ../outside
//   abs -> tmp/outside  toroot -> /  in -> d  back\slash (a file)
// tmp/root2       a second root
// tmp/outside     secret (file)  od/ (empty directory): never touched
class ConfinementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::Lay({{tmp_ / "root", 'd'},
                  {tmp_ / "root/d", 'd'},
                  {tmp_ / "root/e", 'd'},
                  {tmp_ / "root2", 'd'},
                  {tmp_ / "outside", 'd'},
                  {tmp_ / "outside/od", 'd'},
                  {tmp_ / "root/d/f", 'f', "f"},
                  {tmp_ / "root/file", 'f', "file"},
                  {tmp_ / "root/back\\slash", 'f', "b"},
                  {tmp_ / "outside/secret", 'f', "secret"},
                  {tmp_ / "root/lf", 'l', "../outside/secret"},
                  {tmp_ / "root/up", 'l', "../outside"},
                  {tmp_ / "root/abs", 'l', tmp_ / "outside"},
                  {tmp_ / "root/toroot", 'l', "/"},
                  {tmp_ / "root/in", 'l', "d"},
                  {tmp_ / "rootlink", 'l', "root"}});
    if (HasFatalFailure()) return;
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp_ / "outside/secret").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    roots_ = Roots::Parse(tmp_ / "rootlink" + ":" + (tmp_ / "root2"));
    context_.roots = &roots_;
    outside_before_ = Snapshot(tmp_ / "outside");
  }

  std::string Run(Handler handler, const std::string& payload) {
    return testing::Run(handler, payload, context_);
  }

  TempDir tmp_;
  Roots roots_;
  HandlerContext context_;
  std::map<std::string, std::string> outside_before_;
};

struct Attempt {
  const char* name;
  Handler handler;
  std::string payload;  // "@" stands for the scratch folder
  std::string reply;
};

std::string Expand(const std::string& text, const std::string& tmp) {
  std::string out;
  for (char c : text) {
    if (c == '@') {
      out += tmp;
    } else {
      out += c;
    }
  }
  return out;
}

TEST_F(ConfinementTest, EscapesAnswer13AndChangeNothingOutside) {
  const std::string t = "1000000000";
  const Attempt attempts[] = {
      {"RemoveFileDotDot", RemoveFile, "@/root/../outside/secret", "RemoveFile failed: 13"},
      {"RemoveFileDeepDotDot", RemoveFile, "@/root/d/../../outside/secret", "RemoveFile failed: 13"},
      {"RemoveFileRelativeLink", RemoveFile, "@/root/up/secret", "RemoveFile failed: 13"},
      {"RemoveFileAbsoluteLink", RemoveFile, "@/root/abs/secret", "RemoveFile failed: 13"},
      {"RemoveFileLinkToSlash", RemoveFile, "@/root/toroot@/outside/secret", "RemoveFile failed: 13"},
      {"RemoveFileMagicLink", RemoveFile, "/proc/self/root@/root/file", "RemoveFile failed: 13"},
      {"RemoveFileOutsideItself", RemoveFile, "@/outside/secret", "RemoveFile failed: 13"},
      {"RemoveFileRelativePath", RemoveFile, "outside/secret", "RemoveFile failed: 13"},
      {"RemoveDirThroughLink", RemoveDir, "@/root/up/od", "RemoveDir failed: 13"},
      {"RemoveDirRootItself", RemoveDir, "@/root", "RemoveDir failed: 13"},
      {"RemoveDirRootByItsLink", RemoveDir, "@/rootlink/", "RemoveDir failed: 13"},
      {"CreateDirThroughLink", CreateDir, "@/root/up/new", "CreateDir failed: 13"},
      {"CreateDirDotDot", CreateDir, "@/root/../outside/new", "CreateDir failed: 13"},
      {"CreateDirBackslashes", CreateDir, "@\\root\\..\\outside\\new", "CreateDir failed: 13"},
      {"CreateDirOutside", CreateDir, "@/outside/od/new", "CreateDir failed: 13"},
      {"MakeSymLinkThroughLink", MakeSymLink, "@/root/up/secret\0x"s, "SymLink creation failed: 13"},
      {"MakeSymLinkOverRoot", MakeSymLink, "@/root\0x"s, "SymLink creation failed: 13"},
      {"MakeSymLinkOverRootByLink", MakeSymLink, "@/rootlink\0x"s, "SymLink creation failed: 13"},
      {"SetAgeLinkAsLastPart", SetAge, "@/root/lf\0"s + t, "SetAge failed: 13"},
      {"SetAgeThroughLink", SetAge, "@/root/up/secret\0"s + t, "SetAge failed: 13"},
      {"SetAgeMagicLink", SetAge, "/proc/self/root@/outside/secret\0"s + t, "SetAge failed: 13"},
      {"RenameOutOfRoot", RenameEntry, "@/root/file\0@/root/up/stolen"s, "SymLink creation failed: 13"},
      {"RenameIntoRoot", RenameEntry, "@/root/up/secret\0@/root/got"s, "SymLink creation failed: 13"},
      {"RenameRoot", RenameEntry, "@/root\0@/root2/moved"s, "SymLink creation failed: 13"},
      {"RenameOntoRoot", RenameEntry, "@/root/e\0@/root2"s, "SymLink creation failed: 13"},
      {"LeaveAndComeBackIn", RenameEntry, "@/root/../root2/x\0@/root/y"s, "SymLink creation failed: 13"},
      {"ListThroughLink", ListDir, "@/root/up/*", ""},
      {"ListDotDot", ListDir, "@/root/../outside/*", ""},
      {"ListOutside", ListDir, "@/outside/*", ""},
      {"ListMagicLink", ListDir, "/proc/self/root@/outside/*", ""},
      {"ListSingleOutside", ListDir, "@/root/up/secret", ""},
  };
  for (const Attempt& a : attempts) {
    EXPECT_EQ(Run(a.handler, Expand(a.payload, tmp_.path())), a.reply) << a.name;
    EXPECT_EQ(Snapshot(tmp_ / "outside"), outside_before_) << a.name;
  }
  EXPECT_TRUE(testing::Exists(tmp_ / "root")) << "a root was removed";
  EXPECT_TRUE(testing::Exists(tmp_ / "root/file"));
  EXPECT_TRUE(testing::Exists(tmp_ / "root/e"));
}

// A last part ending in '/' makes the system follow it. Through a link to outside
// (planted by a peer with MakeSymLink), no command may act there or tell whether
// the target exists: each answers 13, whatever the link leads to.
TEST_F(ConfinementTest, ATrailingSlashNeverFollowsALinkOut) {
  const std::string outside = tmp_ / "outside";
  const std::string links[][2] = {
      {"out", outside + "/od"},   {"rel", "../outside/od"},   {"tofile", outside + "/secret"},
      {"gone", outside + "/none"}, {"relgone", "../outside/none"},
  };
  for (const auto& [name, target] : links) {
    ASSERT_EQ(Run(MakeSymLink, tmp_ / "root/" + name + '\0' + target), "") << name;
  }
  outside_before_ = Snapshot(outside);
  const std::string t = "1000000000";
  const Attempt attempts[] = {
      {"ListDir", ListDir, "@/root/#/", ""},
      {"ListDirDoubleSlash", ListDir, "@/root/#//", ""},
      {"ListDirPrefixCutShort", ListDir, "@/root/#/\0x/*"s, ""},
      {"MakeSymLink", MakeSymLink, "@/root/#/\0x"s, "SymLink creation failed: 13"},
      {"RemoveDir", RemoveDir, "@/root/#/", "RemoveDir failed: 13"},
      {"CreateDir", CreateDir, "@/root/#/", "CreateDir failed: 13"},
      {"SetAge", SetAge, "@/root/#/\0"s + t, "SetAge failed: 13"},
      {"RemoveFile", RemoveFile, "@/root/#/", "RemoveFile failed: 13"},
      {"RenameFrom", RenameEntry, "@/root/#/\0@/root/moved"s, "SymLink creation failed: 13"},
      {"RenameOnto", RenameEntry, "@/root/e\0@/root/#/"s, "SymLink creation failed: 13"},
  };
  for (const auto& [name, target] : links) {
    for (const Attempt& a : attempts) {
      std::string payload = Expand(a.payload, tmp_.path());
      payload.replace(payload.find('#'), 1, name);
      EXPECT_EQ(Run(a.handler, payload), a.reply) << a.name << " " << name;
      EXPECT_EQ(Snapshot(outside), outside_before_) << a.name << " " << name;
    }
  }
  EXPECT_TRUE(testing::Exists(tmp_ / "root/e"));
  EXPECT_FALSE(testing::Exists(tmp_ / "root/moved"));
}

// Name, time, size and attribute word of each record of a listing, by name.
std::map<std::string, std::string> RecordsByName(const std::string& listing) {
  std::map<std::string, std::string> records;
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < listing.size()) {
    const std::size_t end = listing.find('\0', at);
    fields.push_back(listing.substr(at, end - at));
    at = end + 1;
  }
  for (std::size_t i = 0; i + 4 < fields.size(); i += 5) {
    records[fields[i]] = fields[i + 1] + " " + fields[i + 2] + " " + fields[i + 3];
  }
  return records;
}

// The parent of a root is outside: a listing of the root reports ".." as the root
// itself, as "/.." is "/" in a chroot, under every spelling of the root.
TEST_F(ConfinementTest, DotDotOfARootIsTheRootItself) {
  testing::SetMtime(tmp_ / "root", 1000);
  testing::SetMtime(tmp_ / "root2", 1000);
  testing::SetMtime(tmp_.path(), 2000);  // the outside parent: it must never show
  for (const char* payload : {"@/root/*", "@/rootlink/*", "@/root/d/../*", "@/root2/*", "@/root/.*"}) {
    const auto records = RecordsByName(Run(ListDir, Expand(payload, tmp_.path())));
    ASSERT_EQ(records.count(".."), 1u) << payload;
    EXPECT_EQ(records.at(".."), records.at(".")) << payload;
    EXPECT_EQ(records.at("..").substr(0, 5), "1000 ") << payload;
  }
  // Below a root, ".." is its real parent, which lies inside.
  const auto below = RecordsByName(Run(ListDir, tmp_ / "root/d/*"));
  ASSERT_EQ(below.count(".."), 1u);
  EXPECT_EQ(below.at("..").substr(0, 5), "1000 ");
  EXPECT_NE(below.at(".."), below.at("."));
}

// A root nested in another root moves with any directory above it: a rename of
// such a directory is refused like a rename of the root itself.
TEST(NestedRootTest, NoRenameMovesARootAway) {
  TempDir tmp;
  const std::string o = tmp / "outer";
  testing::Lay({{o, 'd'},
                {o + "/p", 'd'},
                {o + "/p/n", 'd'},
                {o + "/p/n/keep", 'f', "k"},
                {o + "/p/other", 'd'},
                {o + "/a", 'd'},
                {o + "/a/b", 'd'},
                {o + "/a/b/deep", 'd'},
                {o + "/lp", 'l', "p"},
                {o + "/free", 'd'}});
  const Roots roots = Roots::Parse(o + ":" + o + "/p/n:" + o + "/a/b/deep");
  HandlerContext context;
  context.roots = &roots;
  const Attempt rows[] = {
      {"Parent", RenameEntry, "@/outer/p\0@/outer/q"s, "SymLink creation failed: 13"},
      {"ParentWithSlash", RenameEntry, "@/outer/p/\0@/outer/q"s, "SymLink creation failed: 13"},
      {"ParentThroughLink", RenameEntry, "@/outer/lp/\0@/outer/q"s, "SymLink creation failed: 13"},
      {"ParentDotted", RenameEntry, "@/outer/a/b/.\0@/outer/q"s, "SymLink creation failed: 13"},
      {"Grandparent", RenameEntry, "@/outer/a\0@/outer/q"s, "SymLink creation failed: 13"},
      {"ParentOfDeep", RenameEntry, "@/outer/a/b\0@/outer/free/b"s, "SymLink creation failed: 13"},
      {"TheRoot", RenameEntry, "@/outer/p/n\0@/outer/q"s, "SymLink creation failed: 13"},
      {"ASibling", RenameEntry, "@/outer/p/other\0@/outer/q"s, ""},
      {"InsideTheNestedRoot", RenameEntry, "@/outer/p/n/keep\0@/outer/p/n/kept"s, ""},
      {"TheLinkItself", RenameEntry, "@/outer/lp\0@/outer/lq"s, ""},
      {"IntoTheParent", RenameEntry, "@/outer/free\0@/outer/p/free"s, ""},
  };
  for (const Attempt& r : rows) {
    EXPECT_EQ(testing::Run(r.handler, Expand(r.payload, tmp.path()), context), r.reply) << r.name;
  }
  testing::ExpectEntries({{o + "/p/n/kept", 'f', "k"},
                          {o + "/a/b/deep", 'd'},
                          {o + "/q", 'd'},
                          {o + "/p/free", 'd'},
                          {o + "/lq", 'l', "p"}});
}

// Inside, a last part ending in '/' is followed as the system follows it.
TEST_F(ConfinementTest, ATrailingSlashInsideIsFollowedAsUsual) {
  EXPECT_EQ(Run(ListDir, tmp_ / "root/in/"), testing::RecordOf(tmp_ / "root/d", "", 48));
  EXPECT_EQ(Run(ListDir, tmp_ / "root/d/"), testing::RecordOf(tmp_ / "root/d", "", 48));
  EXPECT_EQ(Run(ListDir, tmp_ / "root/file/"), "");
  EXPECT_EQ(Run(RemoveDir, tmp_ / "root/in/"), "RemoveDir failed: 20");  // the link is no directory
  EXPECT_EQ(Run(RenameEntry, tmp_ / "root/e/" + '\0' + (tmp_ / "root/ee/")), "");
  EXPECT_TRUE(testing::Exists(tmp_ / "root/ee"));
}

TEST_F(ConfinementTest, InsideEveryCommandStillWorks) {
  const Attempt rows[] = {
      {"RemoveFile", RemoveFile, "@/root/file", ""},
      {"RemoveFileBackslashName", RemoveFile, "@/root/back\\slash", ""},
      {"RemoveDir", RemoveDir, "@/rootlink/e/", ""},
      {"CreateDir", CreateDir, "@/root/d/n1/n2", ""},
      {"CreateDirThroughInsideLink", CreateDir, "@/root/in/n3", ""},
      {"MakeSymLink", MakeSymLink, "@/root/d/f\0/anywhere/at/all"s, ""},
      {"MakeSymLinkOverOutsideLink", MakeSymLink, "@/root/up\0d"s, ""},
      {"SetAge", SetAge, "@/root2\0" "1000000000"s, ""},
      {"RenameWithinRoot", RenameEntry, "@/root/d/n1\0@/root/n1"s, ""},
      {"RenameAcrossRoots", RenameEntry, "@/root/n1\0@/root2/n1"s, ""},
      {"RemoveOutsideLinkItself", RemoveFile, "@/root/lf", ""},
  };
  for (const Attempt& r : rows) {
    EXPECT_EQ(Run(r.handler, Expand(r.payload, tmp_.path())), r.reply) << r.name;
  }
  EXPECT_FALSE(testing::Exists(tmp_ / "root/file"));
  EXPECT_FALSE(testing::Exists(tmp_ / "root/e"));
  EXPECT_TRUE(testing::Exists(tmp_ / "root/in/n3"));
  EXPECT_EQ(testing::ReadLink(tmp_ / "root/d/f"), "/anywhere/at/all");
  EXPECT_EQ(testing::ReadLink(tmp_ / "root/up"), "d");
  EXPECT_TRUE(testing::Exists(tmp_ / "root2/n1/n2"));
  EXPECT_EQ(Snapshot(tmp_ / "outside"), outside_before_);
}

TEST_F(ConfinementTest, ListedLinksToOutsideLoseOnlyTheFollowedDirectoryBit) {
  const std::string listing = Run(ListDir, tmp_ / "root/*");
  // Name, time, size, attribute word, target for each record.
  std::map<std::string, std::string> attr;
  std::vector<std::string> fields;
  std::string field;
  for (char c : listing) {
    if (c != '\0') {
      field += c;
      continue;
    }
    fields.push_back(field);
    field.clear();
  }
  ASSERT_EQ(fields.size() % 5, 0u);
  for (std::size_t i = 0; i < fields.size(); i += 5) attr[fields[i]] = fields[i + 3];
  EXPECT_EQ(attr["in"], "1072");     // link + directory: its target lies inside
  EXPECT_EQ(attr["up"], "1056");     // link only: its target lies outside
  EXPECT_EQ(attr["abs"], "1056");
  EXPECT_EQ(attr["toroot"], "1056");
  EXPECT_EQ(attr["d"], "48");
  // A single path naming such a link reports it the same way.
  const std::string single = Run(ListDir, tmp_ / "root/up");
  EXPECT_NE(single.find(std::string("\0" "1056\0", 6)), std::string::npos);
}

TEST_F(ConfinementTest, ReadOnlyRunsListingsAndRefusesEveryChange) {
  struct Row {
    std::int32_t code;
    std::string payload;
    std::string reply;
  };
  const std::string root = tmp_ / "root";
  const Row rows[] = {
      {2, root + "/file\0t"s, "SymLink creation failed: 30"},
      {3, root + "/e", "RemoveDir failed: 30"},
      {4, root + "/new", "CreateDir failed: 30"},
      {5, root + "/file\0" "1000000000"s, "SetAge failed: 30"},
      {6, root + "/file", "RemoveFile failed: 30"},
      {7, root + "/file\0" + root + "/moved", "SymLink creation failed: 30"},
  };
  const auto before = Snapshot(root);
  for (const Row& row : rows) {
    TCmd cmd;
    cmd.Code = row.code;
    cmd.Data = row.payload;
    ReplyBuffer reply;
    RunCommand(cmd, context_, reply, ShippedCommands(), /*read_only=*/true);
    EXPECT_EQ(reply.view(), row.reply) << row.code;
  }
  EXPECT_EQ(Snapshot(root), before);
  TCmd list;
  list.Code = 1;
  list.Data = root + "/d/*";
  ReplyBuffer reply;
  RunCommand(list, context_, reply, ShippedCommands(), true);
  // The entry "f" is a record of its own: its name field stands between two 0x00 bytes.
  const std::string listing = std::string(1, '\0') + std::string(reply.view());
  EXPECT_NE(listing.find(std::string_view("\0f\0", 3)), std::string::npos);
}

// One thread swaps root/swap between a real directory and a link to outside while
// another removes root/swap/victim as fast as it can: whatever the interleaving,
// the file of the same name outside must survive.
TEST_F(ConfinementTest, SwappingADirectoryForALinkNeverReachesOutside) {
  const std::string swap = tmp_ / "root/swap";
  const std::string parked = tmp_ / "root/parked";
  WriteFile(tmp_ / "outside/victim", "keep me");
  ASSERT_EQ(::mkdir(parked.c_str(), 0755), 0);
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (int i = 0; i < 20000 && !done; ++i) {
      ::rename(swap.c_str(), parked.c_str());  // the directory steps aside
      ::symlink((tmp_ / "outside").c_str(), swap.c_str());
      ::unlink(swap.c_str());
      ::rename(parked.c_str(), swap.c_str());
      WriteFile(swap + "/victim", "inside");
      if (::rename(swap.c_str(), parked.c_str()) == 0) ::symlink("../outside", swap.c_str());
      ::unlink(swap.c_str());
      ::rename(parked.c_str(), swap.c_str());
    }
  });
  int removed = 0;
  for (int i = 0; i < 20000; ++i) {
    if (Run(RemoveFile, swap + "/victim").empty()) ++removed;
  }
  done = true;
  swapper.join();
  EXPECT_TRUE(testing::Exists(tmp_ / "outside/victim")) << "removed outside after " << removed;
  EXPECT_GT(removed, 0) << "the race never let a removal through inside";
}

// The same race for a listing of swap/: the system would follow the trailing '/'
// wherever the link leads at that moment, so the entry must be examined only where
// the one resolution beneath the root led. The outside directory's time never shows.
TEST_F(ConfinementTest, SwappingUnderATrailingSlashNeverShowsOutside) {
  const std::string swap = tmp_ / "root/swap";
  const std::string parked = tmp_ / "root/parked";
  ASSERT_EQ(::mkdir(swap.c_str(), 0755), 0);
  testing::SetMtime(tmp_ / "outside/od", 1234);
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (int i = 0; i < 20000 && !done; ++i) {
      ::rename(swap.c_str(), parked.c_str());
      ::symlink((tmp_ / "outside/od").c_str(), swap.c_str());
      ::unlink(swap.c_str());
      ::rename(parked.c_str(), swap.c_str());
    }
  });
  int shown = 0;
  int outside = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string reply = Run(ListDir, swap + "/");
    if (!reply.empty()) ++shown;
    if (reply.starts_with(std::string("\0" "1234\0", 6))) ++outside;
  }
  done = true;
  swapper.join();
  EXPECT_EQ(outside, 0) << "the outside directory was shown; listed inside " << shown;
  EXPECT_GT(shown, 0) << "the race never let a listing through inside";
}

}  // namespace
}  // namespace orvane
