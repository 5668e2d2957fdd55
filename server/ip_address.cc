// Address values and their text forms.
#include "server/ip_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace orvane {

namespace {

bool IsV4Mapped(const in6_addr& v6) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(v6.s6_addr, kPrefix, sizeof kPrefix) == 0;
}

}  // namespace

// The twelve bytes after the address stay zero; the defaulted operator== compares the whole array,
// so they must not vary.
IpAddress::IpAddress(const in_addr& v4) { std::memcpy(bytes_.data(), &v4.s_addr, 4); }

IpAddress::IpAddress(const in6_addr& v6) {
  if (IsV4Mapped(v6)) {
    // family_ keeps its AF_INET default here, so the result equals the same address built from an
    // in_addr.
    std::memcpy(bytes_.data(), v6.s6_addr + 12, 4);
    return;
  }
  family_ = AF_INET6;
  std::memcpy(bytes_.data(), v6.s6_addr, 16);
}

in_addr IpAddress::V4() const {
  in_addr v4{};
  if (IsV4()) std::memcpy(&v4.s_addr, bytes_.data(), 4);
  return v4;
}

// An IPv4 address comes back in its v4-mapped form, which the in6_addr constructor turns into the
// same value again.
in6_addr IpAddress::V6() const {
  in6_addr v6{};
  if (IsV4()) {
    v6.s6_addr[10] = 0xff;
    v6.s6_addr[11] = 0xff;
    std::memcpy(v6.s6_addr + 12, bytes_.data(), 4);
  } else {
    std::memcpy(v6.s6_addr, bytes_.data(), 16);
  }
  return v6;
}

std::uint32_t IpAddress::V4HostOrder() const { return IsV4() ? ntohl(V4().s_addr) : 0; }

bool IpAddress::IsLoopback() const {
  if (IsV4()) return (V4HostOrder() >> 24) == 127;
  const in6_addr v6 = V6();
  return IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string AddressText(const IpAddress& address) {
  // The "?" remains if inet_ntop fails; the size fits both families.
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.IsV4()) {
    const in_addr v4 = address.V4();
    ::inet_ntop(AF_INET, &v4, text, sizeof text);
  } else {
    const in6_addr v6 = address.V6();
    ::inet_ntop(AF_INET6, &v6, text, sizeof text);
  }
  return text;
}

Endpoint::Endpoint(const sockaddr_in& socket_address)
    : address(socket_address.sin_addr), port(ntohs(socket_address.sin_port)) {}

Endpoint::Endpoint(const sockaddr_in6& socket_address)
    : address(socket_address.sin6_addr),
      port(ntohs(socket_address.sin6_port)),
      scope(address.IsV4() ? 0 : socket_address.sin6_scope_id) {}

std::optional<Endpoint> Endpoint::From(const sockaddr_storage& socket_address) {
  if (socket_address.ss_family == AF_INET) {
    sockaddr_in v4;
    // Copied rather than cast, which keeps clear of the aliasing rules.
    std::memcpy(&v4, &socket_address, sizeof v4);
    return Endpoint(v4);
  }
  if (socket_address.ss_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &socket_address, sizeof v6);
    return Endpoint(v6);
  }
  return std::nullopt;
}

socklen_t Endpoint::ToSockaddr(sockaddr_storage& into) const {
  // Clears the bytes beyond the shorter structure too; the returned length covers only the part in
  // use.
  std::memset(&into, 0, sizeof into);
  if (address.IsV4()) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr = address.V4();
    v4.sin_port = htons(port);
    std::memcpy(&into, &v4, sizeof v4);
    return sizeof v4;
  }
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = address.V6();
  v6.sin6_port = htons(port);
  v6.sin6_scope_id = scope;
  std::memcpy(&into, &v6, sizeof v6);
  return sizeof v6;
}

std::string EndpointText(const Endpoint& endpoint) {
  const bool v4 = endpoint.address.IsV4();
  std::string text;
  // The brackets keep the address's own colons apart from the one before the port.
  if (!v4) text += '[';
  text += AddressText(endpoint.address);
  if (!v4) text += ']';
  text += ':';
  text += std::to_string(endpoint.port);
  return text;
}

}  // namespace orvane
