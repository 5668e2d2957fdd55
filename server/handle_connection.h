// The per-connection loop: while the connection is up, read one request, run it,
// send its reply. The first failed cycle closes the connection without a reply.
// Throws only when IsConnected itself fails, which ends the thread the same way.
#pragma once

#include "server/command_table.h"
#include "server/connection.h"

namespace orvane {

void HandleConnection(Connection& connection, CommandTable commands);

}  // namespace orvane
