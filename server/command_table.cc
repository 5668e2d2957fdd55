// The shipped rows and the one place a failure reply is written.
#include "server/command_table.h"

#include <cerrno>

#include "protocol/arguments.h"
#include "protocol/failures.h"

namespace orvane {

// A function-local constant: built on first use, so no other file's start-up can
// see it unbuilt. Each handler is a plain function, held without allocation.
CommandTable ShippedCommands() {
  static const CommandEntry kCommands[] = {
      {kListDirCommand, ListDir},         {kMakeSymLinkCommand, MakeSymLink},
      {kRemoveDirCommand, RemoveDir},     {kCreateDirCommand, CreateDir},
      {kSetAgeCommand, SetAge},           {kRemoveFileCommand, RemoveFile},
      {kRenameEntryCommand, RenameEntry},
  };
  return kCommands;
}

CommandRun RunCommand(const TCmd& cmd, const HandlerContext& context, ReplyBuffer& reply,
                      CommandTable table, bool read_only) {
  for (const auto& entry : table) {
    if (entry.facts.code != cmd.Code) continue;
    reply.clear();
    const Outcome outcome = read_only && entry.facts.kind == CommandKind::kChange
                                ? Outcome(EROFS)
                                : entry.handler(context, cmd.Data, reply);
    if (outcome != kDone) SetFailure(reply, entry.facts.failure_prefix, outcome);
    return {entry.facts, outcome};
  }
  throw RequestRefused("Unknown command");
}

}  // namespace orvane
