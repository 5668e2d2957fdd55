// ListDir called directly on temporary trees: the record layout, attribute words,
// searches and single paths, byte-exact names and payloads, times, link targets.
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/unique_fd.h"
#include "tests/support/case_name.h"
#include "tests/listing_test_util.h"
#include "tests/support/temp_dir.h"

namespace orvane::testing {
namespace {

using namespace std::string_literals;

// GoogleTest builds a new fixture object for each test and each parameter, so dir_ is a separate
// tree every time and no test sees the entries another one laid. Paths made with At are absolute
// or relative just as dir_ gives them; the suites below derive from this class to share it.
class ListingTest : public ::testing::Test {
 protected:
  std::string At(std::string_view relative) const { return dir_ / relative; }
  TempDir dir_;
};

TEST_F(ListingTest, WorkedExampleByteForByte) {
  Lay({{At("data"), 'd'},
       {At("data/report.txt"), 'f', std::string(1234, 'r')},
       {At("data/report-latest"), 'l', "archive/report-2023.txt"},
       {At("data/other.txt"), 'f', "not matched"}});
  // Sets the mode explicitly, so the umask in force when the file was created cannot alter it.
  ASSERT_EQ(::chmod(At("data/report.txt").c_str(), 0644), 0);
  SetMtime(At("data/report.txt"), 1000000000);
  SetMtime(At("data/report-latest"), 1073741824);

  // The length must be given: built from the bare pointer, the string would end at the first zero
  // byte. The fields take 11 + 11 + 5 + 3 + 1 = 31 bytes, the last being an empty link target. The
  // literal is split after each \0 because a digit straight after it would be read as part of the
  // octal escape.
  const std::string first =
      std::string("report.txt\0" "1000000000\0" "1234\0" "32\0" "\0", 31);
  // A link's size is the length of its target text: archive/report-2023.txt has 23 bytes. The
  // record takes 14 + 11 + 3 + 5 + 24 = 57 bytes, and the target's own terminator is counted in
  // the 24.
  const std::string second =
      std::string("report-latest\0" "1073741824\0" "23\0" "1056\0" "archive/report-2023.txt\0", 57);
  // The record bytes as written out for the first entry.
  const unsigned char hex[] = {0x72, 0x65, 0x70, 0x6f, 0x72, 0x74, 0x2e, 0x74, 0x78, 0x74, 0x00,
                               0x31, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x00,
                               0x31, 0x32, 0x33, 0x34, 0x00, 0x33, 0x32, 0x00, 0x00};
  // Checks the literal against the bytes first, so a slip in the escapes shows up here and not as
  // a listing failure.
  ASSERT_EQ(first, std::string(reinterpret_cast<const char*>(hex), sizeof hex));

  std::string expected;
  // Entries come in the order the directory yields them, which differs between file systems, so
  // the expected reply is put together in that order instead of a fixed one.
  for (const auto& name : DirectoryOrder(At("data"))) {
    if (name == "report.txt") expected += first;
    if (name == "report-latest") expected += second;
  }
  const std::string reply = List(At("data/report*"));
  // 31 + 57 = 88, so other.txt, which the pattern does not match, has added nothing.
  EXPECT_EQ(reply.size(), 88u);
  EXPECT_EQ(reply, expected);
}

// One kind of entry. The label becomes the test's name suffix and also picks the entry's name, so
// a label starting with "Hidden" changes what is created. The target stays empty for anything but
// a link.
struct AttrCase {
  const char* label;
  std::function<void(const std::string& path)> make;
  std::uint32_t attr;
  std::string target;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// AttrCase.
void PrintTo(const AttrCase& c, std::ostream* os) { *os << c.label; }

class EntryAttributeTest : public ListingTest, public ::testing::WithParamInterface<AttrCase> {};

TEST_P(EntryAttributeTest, SinglePathAndSearchAgree) {
  const auto& c = GetParam();
  MakeDir(At("box"));
  // The hidden cases need the leading dot in the entry's own name.
  const std::string name = std::string(c.label).rfind("Hidden", 0) == 0 ? ".entry" : "entry";
  const std::string path = At("box/" + name);
  c.make(path);
  const std::string expected = RecordOf(path, name, c.attr, c.target);
  EXPECT_EQ(List(path), expected);
  // The two patterns cannot match the same entry: "?entry*" needs one byte before "entry", which
  // ".entry" has, and "entry*" needs none. One search is therefore empty and the sum is a single
  // record, whichever name was used.
  EXPECT_EQ(List(At("box/?entry*")) + List(At("box/entry*")), expected);
}

// Binding creates the socket's entry in the file system. The descriptor closes on return, but the
// entry stays until it is unlinked, so it is there to be listed.
void MakeSocket(const std::string& path) {
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(fd.valid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, so at least one byte of the zeroed sun_path remains as terminator after the
  // copy, which adds none itself.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

// The words are sums: a link has 1024 on top of 32 even when its target is missing or loops, a
// link that leads to a directory adds 16 (1072), and a leading dot adds 2 (1074). Fifo and socket
// are 32 + 4. The LinkLoop target "entry" is the link's own name, so it points at itself.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EntryAttributeTest,
    ::testing::Values(
        AttrCase{"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, 36,
                 ""},
        AttrCase{"Socket", MakeSocket, 36, ""},
        AttrCase{"LinkToFile",
                 [](const std::string& p) {
                   // The file goes beside "box", not in it, where it could match the search;
                   // "../file-target" resolves from the link's own directory.
                   WriteFile(p.substr(0, p.rfind('/')) + "/../file-target", "x");
                   MakeLink("../file-target", p);
                 },
                 1056, "../file-target"},
        AttrCase{"DanglingLink", [](const std::string& p) { MakeLink("nowhere/at/all", p); }, 1056,
                 "nowhere/at/all"},
        AttrCase{"LinkLoop", [](const std::string& p) { MakeLink("entry", p); }, 1056, "entry"},
        AttrCase{"LinkToDirectory", [](const std::string& p) { MakeLink("/", p); }, 1072, "/"},
        AttrCase{"HiddenLinkToDirectory", [](const std::string& p) { MakeLink("..", p); }, 1074,
                 ".."}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ListingTest, StarListsDotAndDotDotAsDirectories) {
  Lay({{At("d"), 'd'}, {At("d/f"), 'f', "12345"}});
  MakeDir(At("d/ro"), 0555);
  std::string expected;
  for (const auto& name : DirectoryOrder(At("d"))) {
    // Mode 0555 has no write bit, which adds 1 to the directory's 48. The names "." and ".." start
    // with a dot yet do not get the 2 of a hidden entry.
    const std::uint32_t attr = name == "f" ? 32 : name == "ro" ? 49 : 48;
    expected += RecordOf(At("d/" + name), name, attr);
  }
  EXPECT_EQ(List(At("d/*")), expected);
  EXPECT_NE(expected.find(std::string("\0.\0", 3)), std::string::npos);
}

TEST_F(ListingTest, SinglePaths) {
  Lay({{At("d"), 'd'}, {At("d/f"), 'f', "x"}, {At("to-d"), 'l', "d"}});
  // Named by its last component, described by its own lstat.
  EXPECT_EQ(List(At("d")), RecordOf(At("d"), "d", 48));
  // A trailing '/' leaves the name empty, and lstat of "x/" follows a link.
  EXPECT_EQ(List(At("d/")), RecordOf(At("d/"), "", 48));
  EXPECT_EQ(List(At("to-d/")), RecordOf(At("d"), "", 48));
  // Without the slash the link itself is described: 1024 + 48, with its target. With the slash,
  // above, the same name gives a plain 48 and no target.
  EXPECT_EQ(List(At("to-d")), RecordOf(At("to-d"), "to-d", 1072, "d"));
  EXPECT_EQ(List(At("d/f")), RecordOf(At("d/f"), "f", 32));
  // A path that does not exist gives an empty reply, the same as an empty payload.
  EXPECT_EQ(List(At("missing")), "");
  EXPECT_EQ(List(""), "");
}

// The order of names does not matter: the test walks the directory and uses them as a set.
struct SearchCase {
  const char* label;
  std::string payload;             // relative to the tree
  std::vector<std::string> names;  // entries of "d" that must be listed
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.label; }

class SearchTest : public ListingTest, public ::testing::WithParamInterface<SearchCase> {};

// Tree: d/{a, b, ab, a.txt, .h, sub/}, plain (a regular file).
TEST_P(SearchTest, ListsExactlyTheMatchingEntriesInDirectoryOrder) {
  const auto& c = GetParam();
  Lay({{At("d"), 'd'}, {At("d/a"), 'f', "a"}, {At("d/b"), 'f', "b"}, {At("d/ab"), 'f', "ab"},
       {At("d/a.txt"), 'f', "a.txt"}, {At("d/.h"), 'f', ".h"}, {At("d/sub"), 'd'},
       {At("plain"), 'f', "file"}});
  std::string expected;
  for (const auto& name : DirectoryOrder(At("d"))) {
    if (std::find(c.names.begin(), c.names.end(), name) == c.names.end()) continue;
    const bool dir = name == "." || name == ".." || name == "sub";
    // For example, "sub" gives 48, ".h" gives 32 | 2 = 34, and "." stays at 48.
    expected += RecordOf(At("d/" + name), name, (dir ? 48 : 32) | (name == ".h" ? 2 : 0));
  }
  EXPECT_EQ(List(At(c.payload)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, SearchTest,
    ::testing::Values(
        SearchCase{"Star", "d/*", {".", "..", "a", "b", "ab", "a.txt", ".h", "sub"}},
        SearchCase{"OneByte", "d/?", {".", "a", "b"}},
        SearchCase{"StarDotStar", "d/*.*", {".", "..", "a.txt", ".h"}},
        SearchCase{"Prefix", "d/a*", {"a", "ab", "a.txt"}},
        SearchCase{"CaseSensitive", "d/A*", {}},
        SearchCase{"DoubledSlash", "d//a?", {"ab"}},
        SearchCase{"EmptyPatternAfterWildcard", "d*/", {}},
        SearchCase{"WildcardInDirectoryPart", "*/a", {}},
        SearchCase{"FileAsDirectory", "plain/*", {}},
        SearchCase{"MissingDirectory", "nothing/*", {}},
        SearchCase{"NulInPattern", std::string("d/a*\0", 5), {}}),
    [](const auto& info) { return std::string(info.param.label); });

// The reported name starts after the last backslash, but the link is read by its full name. The
// entry "y" is there to catch a mix-up: reading the target by the reported name would return
// target-of-plain-y. The hidden bit follows the reported name too, so "z\.h" gets 34 although the
// entry itself starts with "z".
TEST_F(ListingTest, BackslashNamesReportTheirLastPartAndTheirOwnTarget) {
  Lay({{At("d"), 'd'},
       {At("d/x\\y"), 'l', "target-of-backslash-name"},
       {At("d/y"), 'l', "target-of-plain-y"},
       {At("d/z\\.h"), 'f', "hidden by its last part"},
       {At("d/w\\"), 'f', "empty reported name"}});
  std::string expected;
  for (const auto& name : DirectoryOrder(At("d"))) {
    if (name == "x\\y") expected += RecordOf(At("d/x\\y"), "y", 1056, "target-of-backslash-name");
    if (name == "z\\.h") expected += RecordOf(At("d/z\\.h"), ".h", 34);
    if (name == "w\\") expected += RecordOf(At("d/w\\"), "", 32);
  }
  // Only names containing a backslash match, so "y" is left out. The backslash in the payload
  // counts as part of the pattern here, not as the end of the directory part.
  EXPECT_EQ(List(At("d/*\\*")), expected);
  // Without wildcards the payload itself is examined and its own link read.
  EXPECT_EQ(List(At("d/x\\y")), RecordOf(At("d/x\\y"), "y", 1056, "target-of-backslash-name"));
}

TEST_F(ListingTest, HighBytesAreCopiedAndMatchedByteForByte) {
  // The bytes C3 A9 are one character in UTF-8, and E9 FF 80 is not valid UTF-8 at all.
  const std::string name = "\xC3\xA9t\xE9\xFF\x80";
  Lay({{At("d"), 'd'}, {At("d/" + name), 'f', "x"}, {At("d/link\xFE"), 'l', name}});
  const std::string file_record = RecordOf(At("d/" + name), name, 32);
  EXPECT_EQ(List(At("d/??t*")), file_record);
  // Empty because "?" stands for one byte and two come before the "t"; matching by characters
  // would find the file here.
  EXPECT_EQ(List(At("d/?t*")), "");
  EXPECT_EQ(List(At("d/" + name)), file_record);
  EXPECT_EQ(List(At("d/link?")), RecordOf(At("d/link\xFE"), "link\xFE", 1056, name));
}

// The time given to the file and the one the record must show. They part once the value leaves the
// signed 32-bit range: 4102444800 - 4294967296 = -192522496.
struct TimeCase {
  std::int64_t set;
  std::int64_t listed;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.set << " listed as " << c.listed; }

class ListedTimeTest : public ListingTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(ListedTimeTest, LowThirtyTwoBitsSigned) {
  WriteFile(At("f"), "");
  SetMtime(At("f"), GetParam().set);
  // Reads the time back first, since a file system with a narrower range may store another value,
  // and the listing would then be compared with a time the file does not have.
  if (Lstat(At("f")).st_mtime != GetParam().set) GTEST_SKIP() << "file system cannot hold that time";
  EXPECT_EQ(List(At("f")), Record("f", GetParam().listed, 0, 32));
}

// Named by the time set, which differs in every row; the listed value -2147483648 occurs twice,
// and GoogleTest needs unique names.
INSTANTIATE_TEST_SUITE_P(Times, ListedTimeTest,
                         ::testing::Values(TimeCase{0, 0}, TimeCase{2147483647, 2147483647},
                                           TimeCase{2147483648, -2147483648LL},
                                           TimeCase{4102444800, -192522496},
                                           TimeCase{-1, -1}, TimeCase{-86400, -86400},
                                           TimeCase{-2147483648LL, -2147483648LL}),
                         testing::NameBy<&TimeCase::set>());

class LongTargetTest : public ListingTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(LongTargetTest, ReportsAtMostTheFirst2048Bytes) {
  // Components of 200 bytes keep the target a legal path text of any length.
  std::string target;
  while (target.size() < GetParam()) target += std::string(199, 'a' + target.size() / 200 % 26) + '/';
  // The loop stops at or past the length wanted, and this cuts the excess: for 2049 it builds 11
  // components, 2200 bytes. The letter changes with each component, so text taken from the wrong
  // offset would show.
  target.resize(GetParam());
  MakeLink(target, At("l"));
  // The size field keeps the full length while the text is cut: a target of 4095 bytes is listed
  // with size 4095 and its first 2048 bytes.
  const std::string expected = Record("l", Lstat(At("l")).st_mtime, static_cast<std::int64_t>(target.size()),
                                      1056, target.substr(0, 2048));
  EXPECT_EQ(List(At("l")), expected);
  EXPECT_EQ(List(At("l*")), expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongTargetTest, ::testing::Values(2047, 2048, 2049, 4095),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

// The examined path and the reported name are separate fields because they can name different
// things, as the last two payloads show.
struct NulCase {
  const char* label;
  std::string payload;   // relative to the tree: d/{f, .h}
  std::string examined;  // what lstat sees
  std::string name;      // the reported name
  std::uint32_t attr;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const NulCase& c, std::ostream* os) { *os << c.label; }

class NulInSinglePathTest : public ListingTest, public ::testing::WithParamInterface<NulCase> {};

// lstat sees the payload up to its first 0x00 byte; the reported name is the name
// part cut at that byte, so it names the entry examined and the reply stays one record.
TEST_P(NulInSinglePathTest, OneRecordNamedAsTheSystemSawIt) {
  const auto& c = GetParam();
  Lay({{At("d"), 'd'}, {At("d/f"), 'f', "abc"}, {At("d/.h"), 'f', "hidden"}});
  const std::string reply = List(At(c.payload));
  EXPECT_EQ(reply, RecordOf(At(c.examined), c.name, c.attr));
  // Each of the five fields ends in one zero byte, so five means a single record with none carried
  // over from the payload.
  EXPECT_EQ(std::count(reply.begin(), reply.end(), '\0'), 5);
}

// The s suffix keeps the bytes after \0, which a plain literal would lose on conversion. In
// "d/f\0x/y" the last separator lies behind the zero byte, so the name is "y" while d/f supplies
// time and size. The hidden bit goes by that name: ".y" gives 34 though the file examined is "f".
INSTANTIATE_TEST_SUITE_P(
    Payloads, NulInSinglePathTest,
    ::testing::Values(
        NulCase{"Tail", "d/f\0tail"s, "d/f", "f", 32},
        NulCase{"SeveralZeroBytes", "d/f\0x\0y"s, "d/f", "f", 32},
        NulCase{"HiddenJudgedOnTheCutName", "d/.h\0x"s, "d/.h", ".h", 34},
        NulCase{"DotIsNotHidden", "d/.\0x"s, "d/.", ".", 48},
        NulCase{"NothingBeforeTheZeroByte", "d/\0x"s, "d/", "", 48},
        // A separator after the 0x00 byte ends the name part there already.
        NulCase{"SlashAfterZeroByte", "d/f\0x/y"s, "d/f", "y", 32},
        NulCase{"BackslashAfterZeroByte", "d/f\0x\\.y"s, "d/f", ".y", 34}),
    [](const auto& info) { return std::string(info.param.label); });

// The directory opened is "d", as the system stops at the zero byte. Each entry's path is then
// that same directory part plus its name, and is cut at the same byte, so even "f" is listed under
// its own name with the time, size and 48 of "d".
TEST_F(ListingTest, NulInDirectoryPartCutsEveryEntryBackToTheDirectory) {
  Lay({{At("d"), 'd'}, {At("d/f"), 'f', "abc"}});
  std::string expected;
  for (const auto& name : DirectoryOrder(At("d"))) expected += RecordOf(At("d"), name, 48);
  EXPECT_EQ(List(At("d") + std::string("\0x/*", 4)), expected);
}

// The working directory belongs to the whole process; this test alone changes it
// and puts it back before any assertion can end it early.
TEST_F(ListingTest, RelativePayloadResolvesAgainstTheWorkingDirectory) {
  Lay({{At("sub"), 'd'}, {At("sub/f"), 'f', "x"}, {At("sub/l"), 'l', "f"}, {At("top"), 'f', "y"}});
  std::string top_expected;
  for (const auto& name : DirectoryOrder(dir_.path())) {
    if (name == "top") top_expected += RecordOf(At("top"), "top", 32);
  }
  // Both expected replies are built before the working directory changes, so nothing here depends
  // on it.
  std::string sub_expected;
  for (const auto& name : DirectoryOrder(At("sub"))) {
    if (name == "l") sub_expected += RecordOf(At("sub/l"), "l", 1056, "f");
  }
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  // A payload with no slash has no directory part and searches the working directory itself.
  const std::string star = List("t*");
  const std::string in_sub = List("sub/l*");
  const std::string single = List("sub/l");
  const std::string missing = List("nothing*");
  // The replies are only stored until here; checking them earlier with an assertion that returns
  // would leave later tests in the wrong directory.
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(star, top_expected);
  EXPECT_EQ(in_sub, sub_expected);
  EXPECT_EQ(single, sub_expected);
  EXPECT_EQ(missing, "");
}

}  // namespace
}  // namespace orvane::testing
