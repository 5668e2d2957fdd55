// The subcommand table. Adding a subcommand is one row here and one runner.
#include <cstdint>

#include "tools/runners.h"
#include "tools/subcommand.h"

namespace orvane::ctl {

namespace {

// Holds what the program knows about its subcommands in one constant array and gives callers two
// ways in: the whole array as a span, or one row looked up by name. Each row joins the texts a
// user reads to the data that govern a call, namely the options, two operand counts and the
// function that runs it. Nothing here parses arguments or calls a runner; a caller gets a row and
// works from its fields. The array is built at compile time and never changes, so no call has to
// come before another.
constexpr Subcommand kSubcommands[] = {
    {"ls", "ls [-1adhlRU] [-b|-N] [--json] [PATH...]", "list directories, entries or patterns",
     "Lists each PATH as GNU ls does: a directory's entries ('.' and '..' included),\n"
     "or the entry itself under the name given. A PATH whose last component holds\n"
     "'*' or '?' is a pattern: the entries of its directory whose names match, '*'\n"
     "any run of bytes, '?' one byte; quote it so the local shell leaves it alone.\n"
     "With no PATH, ls lists '.', the agent's working directory, against which\n"
     "relative PATHs are resolved too ('/' for the packaged service).\n"
     "With several PATHs the entries come first, then each directory or pattern\n"
     "under a 'PATH:' line. A PATH the agent cannot examine is reported, the others\n"
     "are listed, and ls exits 2. A directory the agent cannot read is reported\n"
     "likewise (\"cannot open directory\"): a DIR/* listing is empty only then, as\n"
     "a readable directory always holds '.' and '..'. Entries are sorted by the\n"
     "bytes of their names, as 'LC_ALL=C ls' sorts them. Letters may be written\n"
     "together (-la).\n"
     "\n"
     "  -a             accepted as ls -a: every listing has all entries\n"
     "  -1             accepted as ls -1: names are shown one a line\n"
     "  -d             the directories themselves, not their entries\n"
     "  -l             attributes (d directory, l link, h hidden, r read-only,\n"
     "                 s system), size, modification time (UTC), name, and\n"
     "                 '-> target' for links; a link to a directory is shown,\n"
     "                 not entered\n"
     "  -h             with -l, sizes as ls -lh shows them: 1.3K, 4.0M, 12G (powers\n"
     "                 of 1024, rounded up); --help is the help here\n"
     "  -U             in the order the agent found them, as the backup server\n"
     "                 sees them\n"
     "  -R             then each directory below, depth first: one listing of\n"
     "                 DIR/* per directory under a 'DIR:' line; links to\n"
     "                 directories, '.' and '..' are not entered. Nor, with a\n"
     "                 warning and exit status 2, a name no directory can hold\n"
     "                 (empty, or with a '/') or a DIR/* longer than the system's\n"
     "                 paths; a directory listed twice stops the walk, status 2\n"
     "  -b, --escape   quote names and targets as 'ls --quoting-style=shell-escape'\n"
     "                 does: control bytes and bytes that are not UTF-8 become\n"
     "                 $'\\n'-style escapes (the default on a terminal)\n"
     "  -N, --literal  names and targets as their raw bytes (the default into a\n"
     "                 pipe or a file)\n"
     "  --json         a JSON array of objects with the raw fields and attribute\n"
     "                 names, in the agent's order, for one PATH; names or\n"
     "                 targets that are not UTF-8 also come as name_hex/target_hex\n",
     "-a -1 -d -l -h -U -R --json -b --escape -N --literal", 0, SIZE_MAX, RunLs},
    {"stat", "stat [-b|-N] [--json] PATH", "describe one entry",
     "Describes PATH itself (a link is not followed): name, time, size, attributes\n"
     "and, for a link, its target. PATH may not hold '*' or '?'. Exits 1 when PATH\n"
     "does not exist or cannot be examined.\n"
     "\n"
     "  -b, --escape   quote the name and target as ls -b does (the default on a\n"
     "                 terminal)\n"
     "  -N, --literal  the name and target as their raw bytes\n"
     "  --json         one JSON object, as ls --json writes them\n",
     "--json -b --escape -N --literal", 1, 1, RunStat},
    {"mkdir", "mkdir [-p] PATH...", "create directories",
     "Creates each directory PATH on the agent, in the order given. As mkdir does,\n"
     "it fails when PATH exists (\"File exists\") or its parent does not (\"No such\n"
     "file or directory\"); orvanectl looks at both before asking the agent.\n"
     "\n"
     "  -p             make missing parents too; an existing directory is no\n"
     "                 failure\n",
     "-p", 1, SIZE_MAX, RunMkdir},
    {"rmdir", "rmdir PATH", "remove an empty directory",
     "Removes the empty directory PATH.\n", "", 1, 1, RunRmdir},
    {"rm", "rm [-f] PATH...", "remove files",
     "Removes the file (or link, not its target) at each PATH, in the order given.\n"
     "Directories need rmdir.\n"
     "\n"
     "  -f             no failure when PATH does not exist\n",
     "-f", 1, SIZE_MAX, RunRm},
    {"ln", "ln -s [-f] TARGET PATH", "put a symbolic link at PATH",
     "Makes PATH a symbolic link holding TARGET. When PATH exists, ln fails with\n"
     "\"File exists\" unless -f is given.\n"
     "\n"
     "  -s             required: only symbolic links can be made\n"
     "  -f             replace a file, a link or an empty directory at PATH. The\n"
     "                 agent makes the link under a temporary name beside PATH and\n"
     "                 renames it over the entry, so when the link cannot be\n"
     "                 made the entry stays as it was; an empty directory is\n"
     "                 removed only once the new link exists. A directory that is\n"
     "                 not empty stays, and ln fails.\n",
     "-s -f", 2, 2, RunLn},
    {"settime", "settime PATH... TIME", "set files' access and modification times",
     "Sets both times of each PATH (links are followed) to TIME, given as ISO-8601\n"
     "such as 2001-09-09T01:46:40Z, an offset like +02:00 instead of Z, or a bare\n"
     "date (midnight UTC); or as Unix seconds after '@' (@1000000000, @-5), as date\n"
     "and touch take them. The agent holds 32-bit times: 1901-12-13T20:45:52Z to\n"
     "2038-01-19T03:14:07Z.\n",
     "", 2, SIZE_MAX, RunSettime},
    {"mv", "mv [-T] OLD NEW", "rename or move an entry",
     "Renames OLD to NEW on the same file system, replacing what NEW names where the\n"
     "system allows it. When NEW is an existing directory (or a link to one), OLD\n"
     "moves into it as NEW/NAME, NAME being OLD's last part, as mv does. A failure\n"
     "reads as \"cannot move 'OLD' to 'NEW': REASON\".\n"
     "\n"
     "  -T             NEW is the name to rename to, even when it is a directory\n",
     "-T", 2, 2, RunMv},
    {"ping", "ping", "check that the agent answers",
     "Connects, makes one harmless request (an empty listing) and prints the time\n"
     "the answer took.\n",
     "", 0, 0, RunPing},
    {"help", "help [COMMAND]", "this help, or one command's",
     "Prints the help of orvanectl, or that of COMMAND as 'orvanectl COMMAND --help'\n"
     "does.\n",
     "", 0, 1, RunHelp},
};

}  // namespace

// The span takes its length from the array, so a new row shows up without a count to update, and
// callers see the rows in the order written above, ls first and help last. It refers to the array
// itself, which lives as long as the program, so the span may be kept.
std::span<const Subcommand> Subcommands() { return kSubcommands; }

// Compares the name with each row from the top and stops at the first match; if two rows had the
// same name, the later one could never be found here. The whole name must match, with case: "rm"
// passes over rmdir in the fourth row and matches the fifth, while "RM" or "r" finds nothing.
const Subcommand* FindSubcommand(std::string_view name) {
  for (const Subcommand& command : kSubcommands) {
    // The loop variable has to be a reference: the address returned is then that of the row in the
    // static array and stays valid after the return, where the address of a copy would dangle.
    if (command.name == name) return &command;
  }
  // An unknown name ends here, so callers must test for null before they use the row.
  return nullptr;
}

}  // namespace orvane::ctl
