// IpAddress and Endpoint: an IPv4 or IPv6 address (and a port) as a socket gives
// them. A v4-mapped IPv6 address (::ffff:a.b.c.d) is taken as the IPv4 address it
// stands for, so that the allow list, the owner check and every line treat it as
// that address. Plain values, built implicitly from the socket structures; the
// text forms are the conventional ones ("10.0.0.1", "fd00::1", "[fd00::1]:4532").
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane {

class IpAddress {
 public:
  IpAddress() = default;  // 0.0.0.0
  IpAddress(const in_addr& v4);   // NOLINT: implicit, an address as a socket gives it
  IpAddress(const in6_addr& v6);  // NOLINT: v4-mapped becomes IPv4

  bool IsV4() const { return family_ == AF_INET; }
  int family() const { return family_; }
  in_addr V4() const;
  in6_addr V6() const;
  // The IPv4 address in host byte order (0 for an IPv6 address).
  std::uint32_t V4HostOrder() const;
  // 127.0.0.0/8 or ::1.
  bool IsLoopback() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  int family_ = AF_INET;
  std::array<unsigned char, 16> bytes_{};  // IPv4: the first four, in network order
};

// "10.0.0.1" or "fd00::1".
std::string AddressText(const IpAddress& address);

struct Endpoint {
  IpAddress address;
  std::uint16_t port = 0;    // host byte order
  std::uint32_t scope = 0;   // IPv6 scope (interface) id, 0 when none

  Endpoint() = default;
  Endpoint(const IpAddress& address_, std::uint16_t port_) : address(address_), port(port_) {}
  Endpoint(const sockaddr_in& socket_address);   // NOLINT: implicit
  Endpoint(const sockaddr_in6& socket_address);  // NOLINT: implicit

  // An AF_INET or AF_INET6 address from accept or getsockname; nothing for another family.
  static std::optional<Endpoint> From(const sockaddr_storage& socket_address);

  // For bind and connect: AF_INET for an IPv4 address, AF_INET6 otherwise.
  socklen_t ToSockaddr(sockaddr_storage& into) const;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// "10.0.0.1:4532" or "[fd00::1]:4532".
std::string EndpointText(const Endpoint& endpoint);

}  // namespace orvane
