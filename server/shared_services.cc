// The services every connection shares, wired to one another.
#include "server/shared_services.h"

#include <utility>

namespace orvane {

SharedServices::SharedServices(ProxySettings& settings, const ProxyHandIns& hand_ins)
    : errors_(hand_ins.log_fd, settings.journal),
      roots_(std::move(settings.roots)),
      read_ahead_(pool_, settings.read_ahead, hand_ins.wait_sense),
      log_(settings.log, errors_) {
  services_.commands = hand_ins.commands;
  services_.handlers.pool = &pool_;
  services_.handlers.roots = &roots_;
  services_.read_ahead = &read_ahead_;
  services_.read_only = settings.read_only;
  services_.log = log_.Off() ? nullptr : &log_;
  services_.requests = &requests_;
}

void SharedServices::Stop() {
  pool_.Stop();
}

}  // namespace orvane
