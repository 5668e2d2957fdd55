// RenameEntry (code 7): one rename(A, B). No copy fallback: a move across file
// systems answers EXDEV and leaves both sides as they were.
#include <cstdio>

#include <cerrno>

#include "fsops/handlers.h"
#include "protocol/arguments.h"

namespace orvane {

void RenameEntry(std::string_view payload, std::string& reply) {
  reply.clear();
  const auto [first, second] = SplitArguments(payload);
  const SysPath from(first);
  const SysPath to(second);
  if (std::rename(from.c_str(), to.c_str()) != 0) SetFailure(reply, kRenameEntryFailed, errno);
}

}  // namespace orvane
