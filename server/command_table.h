// The command table: one row per code. RunCommand runs the row's handler on the
// request's payload, or throws RequestRefused("Unknown command") for any other code.
// In read-only mode a row that changes the file system is not run: it answers its
// failure prefix with EROFS and touches nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "fsops/handlers.h"
#include "protocol/frames.h"
#include "protocol/reply_buffer.h"

namespace orvane {

struct CommandEntry {
  std::int32_t code;
  Handler handler;
  // The failure prefix of a command that changes the file system; empty for one
  // that only reads (the listing), which read-only mode still serves.
  std::string_view change_prefix = {};
};

using CommandTable = std::span<const CommandEntry>;

// The seven commands the service answers.
CommandTable ShippedCommands();

void RunCommand(const TCmd& cmd, const HandlerContext& context, ReplyBuffer& reply,
                CommandTable table, bool read_only = false);

}  // namespace orvane
