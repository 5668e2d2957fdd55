// RemoveFile (code 6): unlink on the payload as it stands. A symbolic link goes
// itself, never its target; a directory is refused by the system (EISDIR).
#include <unistd.h>

#include <cerrno>

#include "fsops/handlers.h"
#include "protocol/arguments.h"

namespace orvane {

void RemoveFile(std::string_view payload, std::string& reply) {
  reply.clear();
  const SysPath path(payload);
  if (::unlink(path.c_str()) != 0) SetFailure(reply, kRemoveFileFailed, errno);
}

}  // namespace orvane
