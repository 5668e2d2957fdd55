// NamePart and the reported name (both separators count) and the attribute rule over modes
// and reported names.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fsops/entry_attributes.h"
#include "fsops/path_parts.h"
#include "tests/support/case_name.h"

namespace orvane {
namespace {

// A path with the two results expected from it. The name may contain 0x00 bytes and is compared
// whole; the reported form is what stands before the first of them, so the name "f\0x" goes with
// "f".
struct PartsCase {
  std::string path;
  std::string name;
  std::string reported;  // the name a listing reports: never holds 0x00
};

// Failures show the path with its 0x00 bytes visible instead of dumping the case.
void PrintTo(const PartsCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.path); }

class PathPartsTest : public ::testing::TestWithParam<PartsCase> {};

TEST_P(PathPartsTest, NameFollowsTheLastSeparatorOfEitherKind) {
  const auto& c = GetParam();
  EXPECT_EQ(NamePart(c.path), c.name);
  EXPECT_EQ(ReportedName(c.path), c.reported);
}

// Strings holding 0x00 are built with an explicit length, because the plain const char*
// constructor would stop at that byte; the count must change with the literal ("d/f\0x" is 5
// bytes). Separators count even behind a 0x00: "d/f\0x/y" gives "y", not "f". A path ending in a
// separator gives an empty name, not the directory's.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathPartsTest,
    ::testing::Values(PartsCase{"/srv/data/report.txt", "report.txt", "report.txt"},
                      PartsCase{"report.txt", "report.txt", "report.txt"},
                      PartsCase{"dir/", "", ""}, PartsCase{"/", "", ""},
                      PartsCase{"", "", ""}, PartsCase{"/srv/a\\b", "b", "b"},
                      PartsCase{"a\\", "", ""}, PartsCase{"a\\b/c", "c", "c"},
                      PartsCase{std::string("d/f\0x", 5), std::string("f\0x", 3), "f"},
                      PartsCase{std::string("f\0x\0y", 5), std::string("f\0x\0y", 5), "f"},
                      // A separator after the 0x00 byte: the name part holds none.
                      PartsCase{std::string("d/f\0x/y", 7), "y", "y"},
                      PartsCase{std::string("d/f\0x\\y", 7), "y", "y"},
                      PartsCase{std::string("d/\0x", 4), std::string("\0x", 2), ""}),
    testing::NameBy<&PartsCase::path>());

// The mode carries the file type bits besides the permissions, as st_mode does. The directory flag
// moves a link's word from 1056 to 1072 and leaves a regular file's at 32.
struct AttrCase {
  const char* label;
  mode_t mode;
  std::string name;
  bool leads_to_directory;
  std::uint32_t attr;
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside
// AttrCase; without it a failure would show the struct as raw bytes.
void PrintTo(const AttrCase& c, std::ostream* os) { *os << c.label; }

class AttributeWordTest : public ::testing::TestWithParam<AttrCase> {};

TEST_P(AttributeWordTest, Word) {
  const auto& c = GetParam();
  EXPECT_EQ(AttributeWord(c.mode, c.name, c.leads_to_directory), c.attr);
}

// The expected word is a sum: 32 in every row, plus 1 when the owner may not write, 2 for a hidden
// name, 4 for a fifo, socket or device, 16 for a directory or a link to one, 1024 for a link.
// HiddenReadOnlyDirectory is thus 32 + 16 + 2 + 1 = 51. Mode 0466 still gives 33, since the write
// bits of group and others do not count. "..x" starts with a dot and yet is not hidden. Labels
// become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Modes, AttributeWordTest,
    ::testing::Values(AttrCase{"Regular", S_IFREG | 0644, "f", false, 32},
                      AttrCase{"ReadOnly", S_IFREG | 0444, "f", false, 33},
                      AttrCase{"OthersMayWrite", S_IFREG | 0466, "f", false, 33},
                      AttrCase{"Hidden", S_IFREG | 0644, ".f", false, 34},
                      AttrCase{"HiddenReadOnlyDirectory", S_IFDIR | 0555, ".d", false, 51},
                      AttrCase{"Dot", S_IFDIR | 0755, ".", false, 48},
                      AttrCase{"DotDot", S_IFDIR | 0755, "..", false, 48},
                      AttrCase{"DotDotName", S_IFREG | 0644, "..x", false, 32},
                      AttrCase{"EmptyName", S_IFDIR | 0755, "", false, 48},
                      AttrCase{"Fifo", S_IFIFO | 0644, "p", false, 36},
                      AttrCase{"Socket", S_IFSOCK | 0755, "s", false, 36},
                      AttrCase{"CharDevice", S_IFCHR | 0666, "null", false, 36},
                      AttrCase{"BlockDevice", S_IFBLK | 0660, "sda", false, 36},
                      AttrCase{"LinkToFile", S_IFLNK | 0777, "l", false, 1056},
                      AttrCase{"LinkToDirectory", S_IFLNK | 0777, "l", true, 1072},
                      AttrCase{"HiddenLink", S_IFLNK | 0777, ".l", true, 1074},
                      AttrCase{"DirectoryFlagIgnoredForFile", S_IFREG | 0644, "f", true, 32}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace orvane
