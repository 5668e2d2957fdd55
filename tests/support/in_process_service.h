// TOrvaneProxy started in-process on an ephemeral port, with a client factory.
#pragma once

#include <memory>

#include "client/orvane_client.h"
#include "server/orvane_proxy.h"

namespace orvane::testing {

// Default hand-ins but for the command table.
inline ProxyHandIns WithCommands(CommandTable commands) {
  ProxyHandIns hand_ins;
  hand_ins.commands = commands;
  return hand_ins;
}

class InProcessService {
 public:
  // Port 0 asks for an ephemeral port, so several services can run side by side; port() reports
  // the one obtained.
  explicit InProcessService(ProxySettings settings = {}, ProxyHandIns hand_ins = {})
      : proxy_(std::make_unique<TOrvaneProxy>(0, std::move(settings), std::move(hand_ins))) {}
  explicit InProcessService(ProxyHandIns hand_ins) : InProcessService({}, std::move(hand_ins)) {}

  std::uint16_t port() const { return proxy_->Port(); }
  TOrvaneProxy& proxy() { return *proxy_; }

  // Each call makes a separate client owned by the caller, so one test can hold several
  // connections to the same service.
  std::unique_ptr<client::OrvaneClient> Connect() const {
    client::ClientOptions options;
    options.port = proxy_->Port();
    // Bounds the wait for a reply, so a service that never answers does not hang the test.
    options.read_timeout = std::chrono::seconds(10);
    return std::make_unique<client::OrvaneClient>(options);
  }

 private:
  std::unique_ptr<TOrvaneProxy> proxy_;
};

}  // namespace orvane::testing
