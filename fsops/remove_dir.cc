// RemoveDir (code 3): rmdir on the payload as it stands; no normalisation, so a
// trailing '/' reaches the system unchanged.
#include <unistd.h>

#include <cerrno>

#include "fsops/handlers.h"
#include "protocol/arguments.h"

namespace orvane {

void RemoveDir(std::string_view payload, std::string& reply) {
  reply.clear();
  const SysPath path(payload);
  if (::rmdir(path.c_str()) != 0) SetFailure(reply, kRemoveDirFailed, errno);
}

}  // namespace orvane
