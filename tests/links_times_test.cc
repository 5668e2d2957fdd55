// MakeSymLink, SetAge and RenameEntry against a real temporary tree: replies and
// what the file system holds afterwards (the entry at A survives every failed
// link, and no temporary entry is ever left), plus links made concurrently.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "fsops/handlers.h"
#include "tests/fs_entry_table.h"
#include "tests/support/in_process_service.h"

namespace orvane {
namespace {

using namespace std::string_literals;
using testing::Entry;

using testing::HandlerCase;
using testing::HandlerTableTest;
using testing::kTempMark;

const std::vector<Entry> kTree = {{"d", 'd'}, {"d/inside", 'f', "x"}, {"e", 'd'},
                                  {"f", 'f', "data"}, {"g", 'f', "other"}, {"lf", 'l', "f"},
                                  {"le", 'l', "e"}};

INSTANTIATE_TEST_SUITE_P(
    MakeSymLink, HandlerTableTest,
    ::testing::Values(
        HandlerCase{"NothingThere", MakeSymLink, kTree, "new\0target"s, "", {{"new", 'l', "target"}}},
        HandlerCase{"ReplacesFile", MakeSymLink, kTree, "f\0t"s, "", {{"f", 'l', "t"}}},
        HandlerCase{"ReplacesLinkNotItsTarget", MakeSymLink, kTree, "lf\0t"s, "",
                        {{"lf", 'l', "t"}, {"f", 'f', "data"}}},
        HandlerCase{"ReplacesLinkToDirectory", MakeSymLink, kTree, "le\0t"s, "",
                        {{"le", 'l', "t"}, {"e", 'd'}}},
        HandlerCase{"ReplacesEmptyDirectory", MakeSymLink, kTree, "e\0t"s, "", {{"e", 'l', "t"}}},
        HandlerCase{"InSubdirectory", MakeSymLink, kTree, "d/inside\0../f"s, "",
                        {{"d/inside", 'l', "../f"}}},
        HandlerCase{"TargetStoredUnchanged", MakeSymLink, kTree, "n\0/abs/\xff path/"s, "",
                        {{"n", 'l', "/abs/\xff path/"}}},
        HandlerCase{"TargetEndsAtFurtherZero", MakeSymLink, kTree, "n\0t\0u"s, "", {{"n", 'l', "t"}}},
        HandlerCase{"LinkToItself", MakeSymLink, kTree, "f\0f"s, "", {{"f", 'l', "f"}}},
        HandlerCase{"EmptyTargetKeepsEntry", MakeSymLink, kTree, "f\0"s, "SymLink creation failed: 2",
                        {{"f", 'f', "data"}}},
        HandlerCase{"EmptyTargetKeepsEmptyDirectory", MakeSymLink, kTree, "e\0"s,
                        "SymLink creation failed: 2", {{"e", 'd'}}},
        HandlerCase{"NoZeroByte", MakeSymLink, kTree, "f", "SymLink creation failed: 2",
                        {{"f", 'f', "data"}}},
        HandlerCase{"NonEmptyDirectoryUntouched", MakeSymLink, kTree, "d\0t"s,
                        "SymLink creation failed: 17", {{"d", 'd'}, {"d/inside", 'f', "x"}}},
        HandlerCase{"DirectoryOfLinkMissing", MakeSymLink, kTree, "nodir/x\0t"s,
                        "SymLink creation failed: 2", {{"nodir", '-'}}},
        HandlerCase{"DirectoryOfLinkIsFile", MakeSymLink, kTree, "f/x\0t"s,
                        "SymLink creation failed: 20", {{"f", 'f', "data"}}},
        // The target is judged before the directory, as by a plain symlink.
        HandlerCase{"DirectoryOfLinkIsFileAndTargetEmpty", MakeSymLink, kTree, "f/x\0"s,
                        "SymLink creation failed: 2", {{"f", 'f', "data"}}},
        HandlerCase{"TrailingSeparatorOnEmptyDirectory", MakeSymLink, kTree, "e/\0t"s,
                        "SymLink creation failed: 17", {{"e", 'd'}}},
        HandlerCase{"TrailingSeparatorOnNothing", MakeSymLink, kTree, "new/\0t"s,
                        "SymLink creation failed: 2", {{"new", '-'}}},
        HandlerCase{"DotComponent", MakeSymLink, kTree, "e/.\0t"s, "SymLink creation failed: 17",
                        {{"e", 'd'}}},
        HandlerCase{"NameTooLong", MakeSymLink, kTree, std::string(300, 'n') + "\0t"s,
                        "SymLink creation failed: 36", {}}),
    testing::CaseName());

INSTANTIATE_TEST_SUITE_P(
    RenameEntry, HandlerTableTest,
    ::testing::Values(
        HandlerCase{"ReplacesFile", RenameEntry, kTree, "f\0g"s, "", {{"f", '-'}, {"g", 'f', "data"}}},
        HandlerCase{"MovesIntoDirectory", RenameEntry, kTree, "f\0d/moved"s, "",
                        {{"f", '-'}, {"d/moved", 'f', "data"}}},
        HandlerCase{"LinkMovesNotItsTarget", RenameEntry, kTree, "lf\0moved"s, "",
                        {{"lf", '-'}, {"moved", 'l', "f"}, {"f", 'f', "data"}}},
        HandlerCase{"DirectoryOntoEmptyDirectory", RenameEntry, kTree, "d\0e"s, "",
                        {{"d", '-'}, {"e/inside", 'f', "x"}}},
        HandlerCase{"OntoNonEmptyDirectory", RenameEntry, kTree, "e\0d"s,
                        "SymLink creation failed: 39", {{"e", 'd'}, {"d/inside", 'f', "x"}}},
        HandlerCase{"FileOntoDirectory", RenameEntry, kTree, "f\0e"s, "SymLink creation failed: 21",
                        {{"f", 'f', "data"}, {"e", 'd'}}},
        HandlerCase{"MissingSource", RenameEntry, kTree, "nothing\0x"s, "SymLink creation failed: 2",
                        {{"x", '-'}}},
        HandlerCase{"NoZeroByte", RenameEntry, kTree, "f", "SymLink creation failed: 2",
                        {{"f", 'f', "data"}}}),
    testing::CaseName());

// A's directory part close to the path limit (PATH_MAX, 4096 bytes with its
// terminating 0x00): the link is made as a plain link at A would be, and the
// temporary name beside it never lengthens the path the system has to take.
class LongDirectoryLinkTest : public testing::InTempDir<> {
 protected:
  // Directories under the current one, made level by level, whose relative path
  // is length bytes long; the temporary directory's own path comes on top.
  static std::string MakeChain(std::size_t length) {
    std::string path;
    while (path.size() < length) {
      if (!path.empty()) path.push_back('/');
      path.append(std::min<std::size_t>(200, length - path.size()), 'd');
      EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << path.size();
    }
    return path;
  }

  // The relative length at which "<chain>/e" has a full path of 4095 bytes.
  std::size_t ChainLengthForFullLink() const { return PATH_MAX - 1 - (dir_.path().size() + 1) - 2; }
};

TEST_F(LongDirectoryLinkTest, LinkJustUnderTheLimitIsMadeWithoutLeftovers) {
  const std::string chain = MakeChain(ChainLengthForFullLink());
  ASSERT_EQ(dir_.path().size() + 1 + chain.size() + 2, std::size_t{PATH_MAX - 1});
  const std::string at = chain + "/e";
  testing::WriteFile(at, "replaced");
  EXPECT_EQ(testing::Run(MakeSymLink, at + "\0target"s), "");
  testing::ExpectEntries({{at, 'l', "target"}});
  EXPECT_EQ(testing::FindNamesStartingWith(".", kTempMark), std::vector<std::string>());
}

TEST_F(LongDirectoryLinkTest, PathOverTheLimitFailsAsAPlainLinkWould) {
  const std::string chain = MakeChain(ChainLengthForFullLink());
  const std::string at = chain + "/" + std::string(255, 'n');  // its directory is short enough
  ASSERT_GE(at.size(), std::size_t{PATH_MAX});
  EXPECT_EQ(testing::Run(MakeSymLink, at + "\0target"s), "SymLink creation failed: 36");
  EXPECT_EQ(::rmdir(chain.c_str()), 0) << "the directory of A should be left empty";
}

// SetAge: the file starts at kBefore; a case gives the time it should end with.
constexpr time_t kBefore = 123456789;

struct AgeCase {
  const char* name;
  std::string payload;
  std::string reply;
  time_t file_time;  // of "f" afterwards (through "lf" too)
};

void PrintTo(const AgeCase& c, std::ostream* os) { *os << c.name; }

class SetAgeTest : public testing::InTempDir<::testing::TestWithParam<AgeCase>> {};

time_t ModificationTime(const char* path) {
  struct stat st{};
  EXPECT_EQ(::stat(path, &st), 0) << path;
  EXPECT_EQ(st.st_atime, st.st_mtime) << path;
  return st.st_mtime;
}

TEST_P(SetAgeTest, SetsBothTimesOrLeavesThemAlone) {
  const auto& c = GetParam();
  testing::Lay({{"f", 'f', "data"}, {"lf", 'l', "f"}, {"dangling", 'l', "nothing"}});
  const utimbuf before{kBefore, kBefore};
  ASSERT_EQ(::utime("f", &before), 0);
  EXPECT_EQ(testing::Run(SetAge, c.payload), c.reply);
  EXPECT_EQ(ModificationTime("f"), c.file_time);
}

const std::string kLongText = std::string(246, ' ') + "1000000000";  // 256 bytes

INSTANTIATE_TEST_SUITE_P(
    Accepted, SetAgeTest,
    ::testing::Values(AgeCase{"Decimal", "f\0" "1000000000"s, "", 1000000000},
                      AgeCase{"LeadingBlank", "f\0 1000000000"s, "", 1000000000},
                      AgeCase{"LeadingTab", "f\0\t1000000000"s, "", 1000000000},
                      AgeCase{"Plus", "f\0+1000000000"s, "", 1000000000},
                      AgeCase{"Dollar", "f\0$3B9ACA00"s, "", 1000000000},
                      AgeCase{"LowerX", "f\0x3b9aca00"s, "", 1000000000},
                      AgeCase{"ThroughLink", "lf\0" "1000000000"s, "", 1000000000},
                      AgeCase{"Zero", "f\0" "0"s, "", 0},
                      AgeCase{"MostNegative", "f\0-2147483648"s, "", -2147483648LL},
                      AgeCase{"AllOnesIsMinusOne", "f\0$FFFFFFFF"s, "", -1},
                      AgeCase{"TextEndsAtZero", "f\0" "77\0junk"s, "", 77}),
    testing::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Rejected, SetAgeTest,
    ::testing::Values(AgeCase{"TrailingBlank", "f\0" "1000000000 "s, "SetAge failed: 22", kBefore},
                      AgeCase{"TrailingLetters", "f\0" "12abc"s, "SetAge failed: 22", kBefore},
                      AgeCase{"BeyondRange", "f\0" "2147483648"s, "SetAge failed: 22", kBefore},
                      AgeCase{"ZeroXAlone", "f\0" "0x"s, "SetAge failed: 22", kBefore},
                      AgeCase{"DollarAlone", "f\0$"s, "SetAge failed: 22", kBefore},
                      AgeCase{"MinusAlone", "f\0-"s, "SetAge failed: 22", kBefore},
                      AgeCase{"Empty", "f\0"s, "SetAge failed: 22", kBefore},
                      AgeCase{"HexBeyond32Bits", "f\0$100000000"s, "SetAge failed: 22", kBefore},
                      AgeCase{"TooLong", "f\0"s + kLongText, "SetAge failed: 22", kBefore}),
    testing::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Failing, SetAgeTest,
    ::testing::Values(AgeCase{"Missing", "nothing\0" "1000000000"s, "SetAge failed: 2", kBefore},
                      AgeCase{"DanglingLink", "dangling\0" "1000000000"s, "SetAge failed: 2", kBefore},
                      AgeCase{"NoZeroByte", "1000000000", "SetAge failed: 2", kBefore}),
    testing::CaseName());

class ConcurrentLinkTest : public testing::InTempDir<> {
 protected:
  testing::InProcessService service_;
};

// Eight connections link the same A at once, over an empty directory, a file and
// a link in turn: A ends as one link to one of their targets and nothing is left beside it.
TEST_F(ConcurrentLinkTest, EightConnectionsLeaveOneLinkAndNoTemporaries) {
  constexpr int kConnections = 8;
  constexpr int kRounds = 30;
  std::vector<std::unique_ptr<client::OrvaneClient>> clients;
  for (int i = 0; i < kConnections; ++i) clients.push_back(service_.Connect());

  for (int round = 0; round < kRounds; ++round) {
    const char kinds[] = {'d', 'f', 'l'};
    testing::Lay({{"a", kinds[round % 3], "start"}});
    std::latch start(kConnections);
    std::vector<std::string> replies(kConnections);
    std::vector<std::thread> threads;
    for (int i = 0; i < kConnections; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        replies[i] = clients[i]->Call(2, "a\0target-"s + std::to_string(i));
      });
    }
    for (auto& thread : threads) thread.join();

    for (const auto& reply : replies) EXPECT_EQ(reply, "") << "round " << round;
    const std::string target = testing::ReadLink("a");
    EXPECT_TRUE(target.starts_with("target-")) << "round " << round << ": " << target;
    ASSERT_EQ(testing::FindNamesStartingWith(".", kTempMark), std::vector<std::string>());
    ASSERT_EQ(::unlink("a"), 0);
  }
}

}  // namespace
}  // namespace orvane
