// The wire's facts about each command, in one table: its code, its name, how many
// arguments its payload carries, the prefix of its failure reply and whether it
// changes the file system. The server's command table pairs each row with its
// handler; the client sends by these codes, and the record names commands and
// splits their arguments by these rows. A new command is one row here and one
// handler row in the server.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane {

struct CommandFacts {
  std::int32_t code;
  std::string_view name;
  // 1: the payload is one path; 2: two arguments split at the first 0x00 byte.
  int arguments;
  // What a failure reply starts with, the error number following in decimal;
  // empty for a command that never answers a failure (the listing).
  std::string_view failure_prefix;
  // Read-only mode refuses such a command with EROFS; the record's "changes" level
  // records only these.
  bool changes_files;
};

inline constexpr CommandFacts kCommandFacts[] = {
    {1, "ListDir", 1, {}, false},
    {2, "MakeSymLink", 2, "SymLink creation failed: ", true},
    {3, "RemoveDir", 1, "RemoveDir failed: ", true},
    {4, "CreateDir", 1, "CreateDir failed: ", true},
    {5, "SetAge", 2, "SetAge failed: ", true},
    {6, "RemoveFile", 1, "RemoveFile failed: ", true},
    // Renames answer under the link prefix: peers already match on that text for code 7.
    {7, "RenameEntry", 2, "SymLink creation failed: ", true},
};

inline constexpr const CommandFacts& kListDirCommand = kCommandFacts[0];
inline constexpr const CommandFacts& kMakeSymLinkCommand = kCommandFacts[1];
inline constexpr const CommandFacts& kRemoveDirCommand = kCommandFacts[2];
inline constexpr const CommandFacts& kCreateDirCommand = kCommandFacts[3];
inline constexpr const CommandFacts& kSetAgeCommand = kCommandFacts[4];
inline constexpr const CommandFacts& kRemoveFileCommand = kCommandFacts[5];
inline constexpr const CommandFacts& kRenameEntryCommand = kCommandFacts[6];

}  // namespace orvane
