// Placeholder until the handler lands: the code behaves as an unknown one.
#include "fsops/handlers.h"
#include "protocol/failures.h"

namespace orvane {

void RemoveDir(std::string_view, std::string& reply) {
  reply.clear();
  throw RequestRefused("Unknown command");
}

}  // namespace orvane
