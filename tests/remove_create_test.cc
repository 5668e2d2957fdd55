// RemoveDir, RemoveFile and CreateDir against a real temporary tree: replies and
// what the file system holds afterwards; then the same handlers through the
// in-process service for what only a connection shows.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "fsops/handlers.h"
#include "fsops/roots.h"
#include "protocol/failures.h"
#include "tests/fs_entry_table.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/in_process_service.h"
#include "tests/support/raw_peer.h"

namespace orvane {
namespace {

using namespace std::string_literals;
using testing::Entry;

using testing::HandlerCase;
using testing::HandlerTableTest;

// Parents stand before what they hold. "d" is not empty and "e" is, which gives RemoveDir one
// directory it must refuse and one it can remove; the links are relative, to names in the same
// tree.
const std::vector<Entry> kTree = {{"d", 'd'}, {"d/inside", 'f', "x"}, {"e", 'd'},
                                  {"f", 'f', "data"}, {"ld", 'l', "d"}, {"lf", 'l', "f"}};
// Longer than the 255 bytes Linux file systems commonly allow one name, yet far below the path
// limit, so it is the single level that fails with 36.
const std::string kLongName(300, 'n');

// 2 MiB of levels "abc/": a peer's payload far over the path limit.
std::string DeepChain() {
  // Starts at 3 bytes and grows by 4 a round, so it stops at 2,097,155 bytes after 524,288 rounds:
  // the first size not below 2 MiB, with no separator at the end.
  std::string chain = "abc";
  while (chain.size() < (2u << 20)) chain.append("/abc");
  return chain;
}
const std::string kDeepChain = DeepChain();

// The replies carry Linux errno values: 39 not empty, 20 not a directory, 2 no such entry. A link
// to a directory gets 20 because rmdir does not follow it, and the entries afterwards check that
// both link and target remain. In "e\0d"s the suffix keeps the bytes behind the 0x00, so the case
// shows that "e" goes and "d" stays.
INSTANTIATE_TEST_SUITE_P(
    RemoveDir, HandlerTableTest,
    ::testing::Values(
        HandlerCase{"Empty", RemoveDir, kTree, "e", "", {{"e", '-'}}},
        HandlerCase{"TrailingSeparator", RemoveDir, kTree, "e/", "", {{"e", '-'}}},
        HandlerCase{"NotEmpty", RemoveDir, kTree, "d", "RemoveDir failed: 39", {{"d/inside", 'f', "x"}}},
        HandlerCase{"RegularFile", RemoveDir, kTree, "f", "RemoveDir failed: 20", {{"f", 'f', "data"}}},
        HandlerCase{"LinkToDirectory", RemoveDir, {{"e", 'd'}, {"le", 'l', "e"}}, "le",
                    "RemoveDir failed: 20", {{"le", 'l', "e"}, {"e", 'd'}}},
        HandlerCase{"Missing", RemoveDir, kTree, "nothing", "RemoveDir failed: 2", {}},
        HandlerCase{"EmptyPayload", RemoveDir, kTree, "", "RemoveDir failed: 2", {}},
        HandlerCase{"ZeroByteEndsThePath", RemoveDir, kTree, "e\0d"s, "", {{"e", '-'}, {"d", 'd'}}}),
    testing::CaseName());

// Linux answers unlink on a directory with 21 (EISDIR), where POSIX names EPERM, so that number
// belongs to the platform. An empty payload is an ordinary failure here and in RemoveDir, while
// CreateDir refuses it by throwing.
INSTANTIATE_TEST_SUITE_P(
    RemoveFile, HandlerTableTest,
    ::testing::Values(
        HandlerCase{"RegularFile", RemoveFile, kTree, "f", "", {{"f", '-'}}},
        HandlerCase{"LinkGoesTargetStays", RemoveFile, kTree, "lf", "", {{"lf", '-'}, {"f", 'f', "data"}}},
        HandlerCase{"Directory", RemoveFile, kTree, "e", "RemoveFile failed: 21", {{"e", 'd'}}},
        HandlerCase{"Missing", RemoveFile, kTree, "nothing",
                    "\x52\x65\x6D\x6F\x76\x65\x46\x69\x6C\x65\x20\x66\x61\x69\x6C\x65\x64\x3A\x20\x32", {}},
        HandlerCase{"EmptyPayload", RemoveFile, kTree, "", "RemoveFile failed: 2", {}},
        HandlerCase{"ZeroByteEndsThePath", RemoveFile, kTree, "f\0lf"s, "", {{"f", '-'}, {"lf", 'l', "f"}}}),
    testing::CaseName());

// Levels are made from the top down and not rolled back: "m" remains after the 300-byte name
// fails. An existing directory is success, but a file in the way gives 17 even for "f/x/y". An
// empty level is not skipped when its parent is missing, so "a//b" fails with 2 and leaves no "a".
// Backslashes separate levels too, except in a leading "\\name", which must first exist as a
// directory under that literal name: 2 if missing, 20 if a file. In "z\0/q" both levels reach
// mkdir as "z", so the second gets 17.
INSTANTIATE_TEST_SUITE_P(
    CreateDir, HandlerTableTest,
    ::testing::Values(
        HandlerCase{"Chain", CreateDir, {}, "a/b/c/", "", {{"a/b/c", 'd'}}},
        HandlerCase{"ExistingDirectory", CreateDir, kTree, "e", "", {{"e", 'd'}}},
        HandlerCase{"ExistingDirectoryTrailingSeparator", CreateDir, kTree, "e/", "", {{"e", 'd'}}},
        HandlerCase{"LinkToDirectory", CreateDir, kTree, "ld", "", {{"ld", 'l', "d"}}},
        HandlerCase{"RegularFile", CreateDir, kTree, "f", "CreateDir failed: 17", {{"f", 'f', "data"}}},
        HandlerCase{"UnderRegularFile", CreateDir, kTree, "f/x/y", "CreateDir failed: 17",
                    {{"f", 'f', "data"}}},
        HandlerCase{"DoubleSeparatorParentMissing", CreateDir, {}, "a//b", "CreateDir failed: 2", {{"a", '-'}}},
        HandlerCase{"DoubleSeparatorParentPresent", CreateDir, {{"a", 'd'}}, "a//b", "", {{"a/b", 'd'}}},
        HandlerCase{"Root", CreateDir, {}, "/", "", {}},
        HandlerCase{"DoubleRoot", CreateDir, {}, "//", "", {}},
        HandlerCase{"LoneBackslash", CreateDir, {}, "\\", "", {}},
        HandlerCase{"BackslashSeparators", CreateDir, {}, "p\\q/r\\", "", {{"p/q/r", 'd'}, {"p\\q", '-'}}},
        HandlerCase{"ShareMissing", CreateDir, {}, "\\\\host\\share\\dir", "CreateDir failed: 2", {}},
        HandlerCase{"SharePrefixIsDirectory", CreateDir, {{"\\\\tmp", 'd'}}, "\\\\tmp", "", {}},
        HandlerCase{"SharePrefixNotDirectoryMended", CreateDir, {{"\\\\tmp", 'f'}}, "\\\\tmp",
                    "CreateDir failed: 20", {}},
        HandlerCase{"SharePrefixMixedSeparators", CreateDir, {}, "/\\tmp", "CreateDir failed: 2", {}},
        HandlerCase{"FailurePartWayKeepsLevelsMade", CreateDir, {}, "m/" + kLongName + "/z",
                    "CreateDir failed: 36", {{"m", 'd'}}},
        HandlerCase{"ZeroByteInsidePayload", CreateDir, {}, "z\0/q"s, "CreateDir failed: 17", {{"z", 'd'}}},
        // Over the path limit only up to the 0x00 byte counts.
        HandlerCase{"NameOverThePathLimit", CreateDir, {}, std::string(5000, 'n'), "CreateDir failed: 36", {}},
        HandlerCase{"ZeroByteBeforeLongTail", CreateDir, {}, "z\0"s + std::string(5000, 'n'), "",
                    {{"z", 'd'}}},
        // Every level is looked at before f's mkdir fails; nothing is made.
        HandlerCase{"TwoMebibytesUnderRegularFile", CreateDir, kTree, "f/" + kDeepChain,
                    "CreateDir failed: 17", {{"f", 'f', "data"}}}),
    testing::CaseName());

class CreateDirTest : public testing::InTempDir<> {};

// The scratch directory must sit directly under /tmp, since its path is cut after those 5
// characters to rebuild the same path in backslash form.
TEST_F(CreateDirTest, ShareNameInCurrentDirectoryThenAbsoluteChain) {
  // \\tmp\orvane-test-XXXX is one name here; once it passes, the chain is //tmp/...
  const std::string base = dir_.path().substr(std::string("/tmp/").size());
  // A backslash is an ordinary character in a Linux file name, so this lays one directory whose
  // name contains three of them.
  testing::Lay({{"\\\\tmp\\" + base, 'd'}});
  EXPECT_EQ(testing::Run(CreateDir, "\\\\tmp\\" + base + "\\made\\deeper"), "");
  // Looked up relative to the scratch directory: finding the levels here proves that the backslash
  // payload was followed as the absolute path //tmp/..., which Linux treats as /tmp/....
  testing::ExpectEntries({{"made/deeper", 'd'}});
}

TEST_F(CreateDirTest, TwoThousandLevels) {
  std::string path = "a";
  // 1999 rounds of 2 bytes after the first make 3999 bytes, just under Linux's path limit of 4096,
  // so raising the count much would test the limit instead of the depth.
  for (int i = 1; i < 2000; ++i) path.append("/a");
  EXPECT_EQ(testing::Run(CreateDir, path), "");
  testing::ExpectEntries({{path, 'd'}});
  EXPECT_EQ(testing::Run(CreateDir, path + "/"), "");  // all there: stat only
}

// The connection already holds the payload; however many levels it has, CreateDir
// itself holds at most one copy of it at a time, confined or not.
TEST_F(CreateDirTest, DeepPayloadCostsAtMostOneCopyOfItself) {
  // Room for small allocations besides the one copy. It is far below the payload's 2 MiB, so a
  // second copy alive at the same time would break the bound.
  constexpr std::size_t kSmallChange = 64 * 1024;
  testing::Lay(kTree);
  const Roots roots = Roots::Parse(dir_.path());
  const HandlerContext unconfined;
  const HandlerContext confined{.roots = &roots};
  // The regular file "f" near the front makes the call fail before any directory is made, so both
  // rounds meet the same tree.
  const std::string payload = dir_.path() + "/f/" + kDeepChain;  // 2 MiB, half a million levels
  for (const HandlerContext* context : {&unconfined, &confined}) {
    ReplyBuffer reply;
    std::size_t peak = 0;
    Outcome outcome = kDone;
    {
      // Counts this thread's allocations alone. The payload is built before it and the checks run
      // after its scope, so neither adds to the peak.
      testing::MeasureAllocationsOnThisThread measure;
      outcome = CreateDir(*context, payload, reply);
      peak = measure.PeakBytes();
    }
    // Called directly, the handler returns the bare errno; the "CreateDir failed: 17" text of the
    // table is not part of this outcome.
    EXPECT_EQ(outcome, EEXIST);
    EXPECT_LE(peak, payload.size() + kSmallChange) << (context == &confined ? "confined" : "unconfined");
  }
  testing::ExpectEntries({{"f", 'f', "data"}});
}

TEST_F(CreateDirTest, EmptyPayloadIsRefusedWithoutTouchingAnything) {
  // Caught by hand because the message is checked as well as the type; reaching FAIL means that
  // nothing was thrown.
  try {
    testing::Run(CreateDir, "");
    FAIL() << "no refusal";
  } catch (const RequestRefused& refused) {
    EXPECT_STREQ(refused.what(), "Cannot create empty directory");
  }
}

class ServedTest : public testing::InTempDir<> {
 protected:
  // Built after the base class and destroyed before it, so the service does not outlive the
  // fixture's directory object. Running in this process, it shares the working directory and
  // resolves relative payloads there.
  testing::InProcessService service_;
};

TEST_F(ServedTest, EmptyCreateDirClosesTheConnectionWithoutReply) {
  testing::RawPeer peer(service_.port());
  ASSERT_TRUE(peer.connected());
  // Code 4 is CreateDir, as 3 is RemoveDir and 6 RemoveFile in the calls below. The refusal comes
  // back as a closed connection rather than a failure text, hence the raw peer instead of a
  // client.
  peer.Send(testing::Frame(4, ""));
  EXPECT_TRUE(peer.ClosedWithoutReply());
}

TEST_F(ServedTest, SuccessAfterFailureAnswersEmpty) {
  // One connection carries all five calls, and each relies on the one before: "f" is made,
  // survives RemoveFile as a directory, is removed, then is missing. The last empty reply shows
  // that no earlier failure text is left over.
  auto client = service_.Connect();
  EXPECT_EQ(client->Call(4, "f\0"s), "");  // the 0x00 ends what mkdir sees
  EXPECT_EQ(client->Call(6, "f"), "RemoveFile failed: 21");
  EXPECT_EQ(client->Call(3, "f"), "");
  EXPECT_EQ(client->Call(3, "f"), "RemoveDir failed: 2");
  EXPECT_EQ(client->Call(4, "g"), "");
}

TEST_F(ServedTest, ConcurrentFailuresEachReportTheirOwnNumber) {
  testing::Lay({{"full", 'd'}, {"full/x", 'f'}, {"file", 'f'}});
  struct Stream {
    std::int32_t code;
    std::string payload;
    std::string reply;
  };
  // Every request fails and changes nothing, so each expected reply holds in all rounds, however
  // the threads interleave. The four numbers differ, so an errno leaking from one request to
  // another would show.
  const Stream streams[] = {{3, "full", "RemoveDir failed: 39"},
                            {6, "full", "RemoveFile failed: 21"},
                            {4, "file/x", "CreateDir failed: 17"},
                            {3, "file", "RemoveDir failed: 20"}};
  constexpr int kRounds = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (const auto& stream : streams) {
    threads.emplace_back([&, stream] {
      // A connection per thread keeps the four streams running side by side instead of queuing on
      // one client.
      auto client = service_.Connect();
      for (int i = 0; i < kRounds; ++i) {
        // Mismatches are added up atomically and judged once after the joins; a single wrong reply
        // among the 4 * 300 = 1200 calls fails the test.
        if (client->Call(stream.code, stream.payload) != stream.reply) ++wrong;
      }
    });
  }
  // Joining comes first because the threads use the counter and the service by reference, and
  // destroying a std::thread that is still joinable ends the process.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace orvane
