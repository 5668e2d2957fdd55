// The server's command table: each row's wire facts with its handler, any callable
// (a test's may hold state it owns). RunCommand runs the row of the request's code and
// writes the failure reply from the row's prefix; an unknown code throws RequestRefused.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "fsops/handlers.h"
#include "protocol/commands.h"
#include "protocol/frames.h"
#include "protocol/reply_buffer.h"

namespace orvane {

// Called from every connection's thread at once.
using CommandHandler =
    std::function<Outcome(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply)>;

struct CommandEntry {
  CommandFacts facts;
  CommandHandler handler;
};

// Borrowed rows: whoever hands a table in keeps it alive while the server runs.
using CommandTable = std::span<const CommandEntry>;

// The seven commands the service answers: a constant built once, alive to the end.
CommandTable ShippedCommands();

// What ran and how it ended, for the record.
struct CommandRun {
  const CommandFacts& command;
  Outcome outcome;
};

// Read-only mode answers a change EROFS without running it.
CommandRun RunCommand(const TCmd& cmd, const HandlerContext& context, ReplyBuffer& reply,
                      CommandTable table, bool read_only = false);

}  // namespace orvane
