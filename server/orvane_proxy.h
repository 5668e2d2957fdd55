// TOrvaneProxy: the server, wired from its parts: the shared services, the connection
// registry and the listener. Construction listens (0.0.0.0:port, or settings.listen)
// and starts the listener, or throws StartError (std::system_error from a pool's
// thread) and leaves nothing behind. Release (also the destructor) stops the listener,
// ends every connection and waits for it, then stops the pools. Counts, Ports and
// LiveConnections may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/connection_registry.h"
#include "server/listener.h"
#include "server/proxy_settings.h"
#include "server/server_counts.h"
#include "server/shared_services.h"

namespace orvane {

class TOrvaneProxy {
 public:
  static constexpr std::uint16_t kDefaultPort = 4532;
  static constexpr int kListenQueue = 15;

  // Port 0 asks the system for a free port; the port is that of the default
  // listener, unused when settings.listen names addresses.
  explicit TOrvaneProxy(std::uint16_t port = kDefaultPort, ProxySettings settings = {},
                        ProxyHandIns hand_ins = {});
  ~TOrvaneProxy();
  TOrvaneProxy(const TOrvaneProxy&) = delete;
  TOrvaneProxy& operator=(const TOrvaneProxy&) = delete;

  void Release();
  // The port of the first listening socket; Ports() has one per socket, in order.
  std::uint16_t Port() const { return listener_.Ports().front(); }
  const std::vector<std::uint16_t>& Ports() const { return listener_.Ports(); }
  std::size_t LiveConnections() const { return registry_.Live(); }
  ServerCounts Counts() const;

 private:
  SharedServices services_;
  ConnectionRegistry registry_;
  Listener listener_;
  bool released_ = false;
};

}  // namespace orvane
