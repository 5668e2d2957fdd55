// The controlling side of a new pseudo-terminal, for tests that need a terminal;
// some machines (containers without /dev/pts) have none, and those tests skip.
#pragma once

#include <fcntl.h>
#include <stdlib.h>

#include "base/unique_fd.h"

namespace orvane::testing {

inline constexpr const char* kNoPseudoTerminal = "this machine has no pseudo-terminal (posix_openpt failed)";

// Opened, granted and unlocked; empty when any of that fails.
inline UniqueFd OpenPseudoTerminal() {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return {};
  return master;
}

inline bool HasPseudoTerminal() { return OpenPseudoTerminal().valid(); }

}  // namespace orvane::testing
