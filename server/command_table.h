// The command table: one row per code. RunCommand runs the row's handler on the
// request's payload, or throws RequestRefused("Unknown command") for any other code.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "fsops/handlers.h"
#include "protocol/frames.h"

namespace orvane {

struct CommandEntry {
  std::int32_t code;
  Handler handler;
};

using CommandTable = std::span<const CommandEntry>;

// The seven commands the service answers.
CommandTable ShippedCommands();

void RunCommand(const TCmd& cmd, std::string& reply, CommandTable table);

}  // namespace orvane
