// Request cycle of one connection. The request record and reply text live for the
// whole connection and are reused from one request to the next.
#include "server/handle_connection.h"

#include <exception>

namespace orvane {

namespace {
constexpr std::size_t kKeptReplyCapacity = 64 * 1024;
}  // namespace

void HandleConnection(Connection& connection, CommandTable commands) {
  TCmd cmd;
  std::string reply;
  while (connection.IsConnected()) {
    try {
      ReadCmd(connection, cmd);
      RunCommand(cmd, reply, commands);
      SendReply(reply, connection);
    } catch (...) {
      // Nothing of a failed cycle is sent or shown; only this connection ends.
      connection.CloseConnection();
    }
    // A large listing should not stay reserved while the connection idles.
    if (reply.capacity() > kKeptReplyCapacity) std::string().swap(reply);
  }
}

}  // namespace orvane
