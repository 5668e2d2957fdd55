// The per-connection loop: read one request, run it, send its reply, until the
// connection ends; the first failed cycle closes it without a reply. Throws only
// when IsConnected fails, which ends the thread the same way.
#pragma once

#include <cstdint>
#include <string_view>

#include "fsops/handlers.h"
#include "fsops/read_ahead.h"
#include "server/command_log.h"
#include "server/command_table.h"
#include "server/connection.h"
#include "server/request_count.h"

namespace orvane {

// What every connection of one server shares, all owned by the server.
struct ConnectionServices {
  CommandTable commands = ShippedCommands();
  HandlerContext handlers;  // the server's pool and roots; the scratch is per connection
  ReadAhead* read_ahead = nullptr;  // null: listings are neither watched nor read ahead
  bool read_only = false;
  const CommandLog* log = nullptr;  // null: nothing recorded
  RequestCount* requests = nullptr;  // counts every request that ran
};

// peer names the other end in the command record.
void HandleConnection(Connection& connection, const ConnectionServices& services,
                      std::string_view peer = {});

}  // namespace orvane
