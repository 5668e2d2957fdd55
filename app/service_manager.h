// The service manager that started the service, when it asked to be told (systemd's
// Type=notify: NOTIFY_SOCKET names its socket): ready once every listener is up,
// and the status line it shows. Without NOTIFY_SOCKET nothing is sent. A message
// that cannot be delivered is dropped; nothing here fails the service.
#pragma once

#include <string_view>

namespace orvane {

class ServiceManager {
 public:
  // Reads NOTIFY_SOCKET, once.
  static ServiceManager FromEnvironment();

  // Whether a service manager listens for the messages below.
  bool Listening() const { return listening_; }
  void Ready(std::string_view status) const;
  void Status(std::string_view status) const;

 private:
  explicit ServiceManager(bool listening) : listening_(listening) {}

  bool listening_;
};

}  // namespace orvane
