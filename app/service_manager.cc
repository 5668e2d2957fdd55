#include "app/service_manager.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <string>

namespace orvane {

namespace {

void Send(std::string_view message) {
  // A status line holds no line feed, which would begin another assignment: it is
  // built from numbers and from settings that passed their checks.
  const std::string text(message);
  (void)sd_notify(0, text.c_str());
}

}  // namespace

ServiceManager ServiceManager::FromEnvironment() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return ServiceManager(socket != nullptr && socket[0] != '\0');
}

void ServiceManager::Ready(std::string_view status) const {
  if (!listening_) return;
  Send("READY=1\nSTATUS=" + std::string(status));
}

void ServiceManager::Status(std::string_view status) const {
  if (!listening_) return;
  Send("STATUS=" + std::string(status));
}

}  // namespace orvane
