// Entry point of orvane-proxy: ignore SIGPIPE, print the two start lines, start
// the server on port 4532, and serve until a line on standard input releases it
// (exit 0) or a signal ends the process. A failed start, including a malformed
// ORVANE_ALLOW or ORVANE_LOCAL_USERS, prints its message and exits with status 1.
#include <signal.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include "app/console.h"
#include "app/open_files_limit.h"
#include "server/orvane_proxy.h"

int main() {
  using namespace orvane;
  ::signal(SIGPIPE, SIG_IGN);
  RaiseOpenFilesLimit();
  WriteLine("Orvane - Unix Proxy");
  WriteLine("Press enter to exit...");

  std::unique_ptr<TOrvaneProxy> server;
  try {
    ProxySettings settings;
    settings.peers = PeerCheck::FromEnvironment();
    const char* local_users = std::getenv(LocalUsers::kVariable);
    settings.local_users = LocalUsers::Parse(local_users == nullptr ? "" : local_users);
    server = std::make_unique<TOrvaneProxy>(TOrvaneProxy::kDefaultPort, std::move(settings));
  } catch (const std::exception& failure) {
    WriteLine(failure.what());
    return 1;
  }
  WaitForReleaseLine();
  server->Release();
  return 0;
}
