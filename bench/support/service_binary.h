// The real orvane-proxy binary run as a child process on port 4532 (or another given),
// serving loopback peers only (ORVANE_ALLOW=127.0.0.1), standard input at end of file
// so it serves until killed. It dies with its parent; the destructor kills it by its
// PID. Starting refuses when something already answers on the port, so a figure
// never belongs to another service; hold /tmp/orvane-port-4532.lock around the run.
// Given roots, it runs confined to them (ORVANE_ROOTS); given another port, it listens
// on 127.0.0.1 there; read_ahead false sets ORVANE_READ_AHEAD=off.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace orvane::bench {

struct ServiceOptions {
  std::string roots;
  std::uint16_t port = 4532;
  bool read_ahead = true;
};

class ServiceBinary {
 public:
  static constexpr std::uint16_t kPort = 4532;

  // Waits (at most 10 s) until the child accepts connections; see failure() if not.
  explicit ServiceBinary(const std::string& binary, const ServiceOptions& options = {});
  ~ServiceBinary();
  ServiceBinary(const ServiceBinary&) = delete;
  ServiceBinary& operator=(const ServiceBinary&) = delete;

  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string failure_;
};

}  // namespace orvane::bench
