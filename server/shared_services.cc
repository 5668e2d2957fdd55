// The services every connection shares, wired to one another.
#include "server/shared_services.h"

#include <utility>

namespace orvane {

SharedServices::SharedServices(ProxySettings& settings, const ProxyHandIns& hand_ins)
    : errors_(hand_ins.log_fd, settings.journal),
      roots_(std::move(settings.roots)),
      pool_(settings.listing_workers),
      read_ahead_(settings.read_ahead_threads, settings.read_ahead_only_when_cold),
      log_(settings.log, errors_) {
  services_.commands = hand_ins.commands;
  services_.handlers.pool = &pool_;
  services_.handlers.roots = &roots_;
  services_.read_ahead = read_ahead_.threads() > 0 ? &read_ahead_ : nullptr;
  services_.read_only = settings.read_only;
  services_.log = log_.Off() ? nullptr : &log_;
  services_.requests = &requests_;
}

void SharedServices::Stop() {
  pool_.Stop();
  read_ahead_.Stop();
}

}  // namespace orvane
