// The server's command table: each row's wire facts with its handler. RunCommand
// runs the row of the request's code and writes the failure reply from the row's
// prefix; an unknown code throws RequestRefused; read-only mode answers a change EROFS.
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
