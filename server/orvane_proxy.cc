// The server's parts, wired in the order they depend on one another and released
// in the reverse.
#include "server/orvane_proxy.h"

#include <utility>

#include "server/socket_setup.h"

namespace orvane {

namespace {

std::vector<UniqueFd> OpenListeners(std::uint16_t port, const std::vector<Endpoint>& listen) {
  std::vector<UniqueFd> sockets;
  if (listen.empty()) {
    sockets.push_back(OpenListenSocket(port, TOrvaneProxy::kListenQueue));
    return sockets;
  }
  for (const Endpoint& where : listen) {
    sockets.push_back(OpenListenSocketAt(where, TOrvaneProxy::kListenQueue));
  }
  return sockets;
}

Listener::HandIns ListenerHandIns(ProxyHandIns& hand_ins) {
  return {std::move(hand_ins.refusal_lines), hand_ins.refused_silence, hand_ins.clock};
}

}  // namespace

TOrvaneProxy::TOrvaneProxy(std::uint16_t port, ProxySettings settings, ProxyHandIns hand_ins)
    : services_(settings, hand_ins),
      registry_(services_.connections(), hand_ins.connection_timeout.count() > 0
                                             ? hand_ins.connection_timeout
                                             : settings.limits.timeout),
      listener_(OpenListeners(port, settings.listen),
                AdmissionRules{settings.peers, settings.local_users, settings.limits.max_connections},
                registry_, services_.errors(), ListenerHandIns(hand_ins)) {
  listener_.Start();
}

TOrvaneProxy::~TOrvaneProxy() { Release(); }

void TOrvaneProxy::Release() {
  if (released_) return;
  released_ = true;
  listener_.Stop();
  registry_.Release();
  services_.Stop();
}

ServerCounts TOrvaneProxy::Counts() const {
  return {registry_.Live(), services_.Requests(), listener_.Refused()};
}

}  // namespace orvane
