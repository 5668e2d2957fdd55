// Entry point of orvane-proxy: ignore SIGPIPE, print the two start lines, start
// the server (on port 4532 of every IPv4 address, or where ORVANE_LISTEN says),
// and serve until a line on standard input releases it (exit 0) or a signal ends
// the process. A failed start, including a malformed
// setting, prints its message and exits with status 1.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include "app/console.h"
#include "app/journal_stream.h"
#include "app/open_files_limit.h"
#include "app/settings.h"
#include "base/write_line.h"
#include "server/orvane_proxy.h"

int main() {
  using namespace orvane;
  ::signal(SIGPIPE, SIG_IGN);
  IgnoreTerminalStops();
  RaiseOpenFilesLimit();
  WriteLine(STDOUT_FILENO, "Orvane - Unix Proxy");
  WriteLine(STDOUT_FILENO, "Press enter to exit...");

  std::unique_ptr<TOrvaneProxy> server;
  try {
    server = std::make_unique<TOrvaneProxy>(TOrvaneProxy::kDefaultPort, SettingsFromEnvironment());
  } catch (const std::exception& failure) {
    WriteLine(STDOUT_FILENO, StartFailureLine(failure.what(), IsJournalStream(STDOUT_FILENO)));
    return 1;
  }
  WaitForReleaseLine();
  server->Release();
  return 0;
}
