// The command table: the wire's facts of each command (protocol/commands.h) with
// the handler that answers it. RunCommand runs the row of the request's code on
// its payload and writes the reply: the handler's listing, nothing when a change
// was done, or the row's failure prefix and the returned error number. Any other
// code throws RequestRefused("Unknown command"). In read-only mode a row that
// changes the file system is not run: it answers EROFS and touches nothing.
#pragma once

#include <span>

#include "fsops/handlers.h"
#include "protocol/commands.h"
#include "protocol/frames.h"
#include "protocol/reply_buffer.h"

namespace orvane {

struct CommandEntry {
  CommandFacts facts;
  Handler handler;
};

using CommandTable = std::span<const CommandEntry>;

// The seven commands the service answers.
CommandTable ShippedCommands();

// What ran and how it ended, for the record.
struct CommandRun {
  const CommandFacts& command;
  Outcome outcome;
};

CommandRun RunCommand(const TCmd& cmd, const HandlerContext& context, ReplyBuffer& reply,
                      CommandTable table, bool read_only = false);

}  // namespace orvane
