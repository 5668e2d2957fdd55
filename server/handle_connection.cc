// Request cycle of one connection. The request record, the reply buffer and the
// listing buffers live for the whole connection and are reused from one request to
// the next; each is trimmed after a request, so an idle connection keeps little. The
// connection's read-ahead queue ends with it, before the thread does.
#include "server/handle_connection.h"

#include <cstdint>
#include <exception>

#include "fsops/dir_search.h"
#include "protocol/reply_buffer.h"

namespace orvane {

void HandleConnection(Connection& connection, const ConnectionServices& services,
                      std::string_view peer) {
  TCmd cmd;
  ReplyBuffer reply;
  ListingScratch scratch;
  ReadAheadQueue read_ahead(services.read_ahead);
  HandlerContext context = services.handlers;
  context.scratch = &scratch;
  context.read_ahead = services.read_ahead != nullptr ? &read_ahead : nullptr;
  std::uint64_t served = 0;
  const std::size_t count_slot = services.requests != nullptr ? services.requests->TakeSlot() : 0;
  if (services.log != nullptr) services.log->ConnectionStarted(peer);
  while (connection.IsConnected()) {
    try {
      ReadCmd(connection, cmd);
      const CommandRun ran = RunCommand(cmd, context, reply, services.commands, services.read_only);
      if (services.log != nullptr) {
        services.log->Request(peer, ran.command, cmd.Data, ran.outcome);
      }
      // Counted once it ran, before its reply leaves: whoever reads the reply sees it counted.
      if (services.requests != nullptr) services.requests->Add(count_slot);
      SendReply(reply.view(), connection);
      ++served;
    } catch (...) {
      // Nothing of a failed cycle is sent or shown; only this connection ends.
      connection.CloseConnection();
    }
    reply.Trim();
    scratch.Trim();
  }
  if (services.log != nullptr) services.log->ConnectionEnded(peer, served);
}

}  // namespace orvane
