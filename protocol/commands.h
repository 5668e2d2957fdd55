// The wire's facts of each command in one constant table: code, name, number of
// arguments, failure prefix and kind. The server's table pairs each row with its
// handler; the client and the record use the rows too.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane {

enum class CommandKind { kListing, kChange };

struct CommandFacts {
  std::int32_t code;
  std::string_view name;
  // 1: the payload is one path; 2: two arguments split at the first 0x00 byte.
  int arguments;
  // What a failure reply starts with, the error number following in decimal;
  // empty for a command that never answers a failure (the listing).
  std::string_view failure_prefix;
  // A change is refused with EROFS in read-only mode and recorded at the "changes"
  // level; a listing is recorded (with its record count) at "all" only.
  CommandKind kind;
};

inline constexpr CommandFacts kCommandFacts[] = {
    {1, "ListDir", 1, {}, CommandKind::kListing},
    {2, "MakeSymLink", 2, "SymLink creation failed: ", CommandKind::kChange},
    {3, "RemoveDir", 1, "RemoveDir failed: ", CommandKind::kChange},
    {4, "CreateDir", 1, "CreateDir failed: ", CommandKind::kChange},
    {5, "SetAge", 2, "SetAge failed: ", CommandKind::kChange},
    {6, "RemoveFile", 1, "RemoveFile failed: ", CommandKind::kChange},
    // Renames answer under the link prefix: peers already match on that text for code 7.
    {7, "RenameEntry", 2, "SymLink creation failed: ", CommandKind::kChange},
};

inline constexpr const CommandFacts& kListDirCommand = kCommandFacts[0];
inline constexpr const CommandFacts& kMakeSymLinkCommand = kCommandFacts[1];
inline constexpr const CommandFacts& kRemoveDirCommand = kCommandFacts[2];
inline constexpr const CommandFacts& kCreateDirCommand = kCommandFacts[3];
inline constexpr const CommandFacts& kSetAgeCommand = kCommandFacts[4];
inline constexpr const CommandFacts& kRemoveFileCommand = kCommandFacts[5];
inline constexpr const CommandFacts& kRenameEntryCommand = kCommandFacts[6];

}  // namespace orvane
