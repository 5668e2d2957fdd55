// Entry point of orvane-proxy: ignore SIGPIPE, print the two start lines, start
// the server (on port 4532 of every IPv4 address, or where ORVANE_LISTEN says),
// and serve until a line on standard input releases it (exit 0) or a signal ends
// the process. A failed start, including a malformed
// setting, prints its message and exits with status 1. Started by systemd as a
// notify service, it reports ready once it listens, with a status line kept
// current while it serves.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/console.h"
#include "app/journal_stream.h"
#include "app/open_files_limit.h"
#include "app/service_manager.h"
#include "app/settings.h"
#include "app/status_line.h"
#include "app/status_reporter.h"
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
  std::vector<std::string> listening;
  ServiceScope scope;
  try {
    StartSettings settings = SettingsFromEnvironment();
    scope = std::move(settings.scope);
    const std::vector<Endpoint> listen = settings.proxy.listen;
    server = std::make_unique<TOrvaneProxy>(TOrvaneProxy::kDefaultPort, std::move(settings.proxy));
    listening = ListeningTexts(listen, server->Ports());
  } catch (const std::exception& failure) {
    WriteLine(STDOUT_FILENO, StartFailureLine(failure.what(), IsJournalStream(STDOUT_FILENO)));
    return 1;
  }
  const ServiceManager manager = ServiceManager::FromEnvironment();
  std::optional<StatusReporter> reporter;
  if (manager.Listening()) {
    const auto status = [&] { return StatusLine(listening, scope, server->Counts()); };
    std::string first = status();
    manager.Ready(first);
    reporter.emplace(manager, status, std::move(first));
  }
  WaitForReleaseLine();
  reporter.reset();
  server->Release();
  return 0;
}
