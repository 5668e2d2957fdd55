// Code-to-handler map. Adding a command is one row.
#include "server/command_table.h"

#include <cerrno>

#include "protocol/arguments.h"
#include "protocol/failures.h"

namespace orvane {

namespace {

constexpr CommandEntry kCommands[] = {
    {1, ListDir},
    {2, MakeSymLink, kSymLinkFailed},
    {3, RemoveDir, kRemoveDirFailed},
    {4, CreateDir, kCreateDirFailed},
    {5, SetAge, kSetAgeFailed},
    {6, RemoveFile, kRemoveFileFailed},
    {7, RenameEntry, kRenameEntryFailed},
};

}  // namespace

CommandTable ShippedCommands() { return kCommands; }

void RunCommand(const TCmd& cmd, const HandlerContext& context, ReplyBuffer& reply,
                CommandTable table, bool read_only) {
  for (const auto& entry : table) {
    if (entry.code != cmd.Code) continue;
    if (read_only && !entry.change_prefix.empty()) {
      SetFailure(reply, entry.change_prefix, EROFS);
    } else {
      entry.handler(context, cmd.Data, reply);
    }
    return;
  }
  throw RequestRefused("Unknown command");
}

}  // namespace orvane
