#include "app/settings.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/start_error.h"
#include "server/allow_list.h"

namespace orvane {

namespace {

std::string_view Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// 1-65535 in decimal, without sign or leading zero.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5 || text.front() == '0') return std::nullopt;
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<Endpoint> ParseListenEntry(std::string_view entry) {
  std::string_view address = entry;
  std::string_view port;
  bool has_port = false;
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    address = entry.substr(1, close - 1);
    const std::string_view rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      has_port = true;
    }
  } else if (const std::size_t colon = entry.find(':'); colon != std::string_view::npos) {
    address = entry.substr(0, colon);
    port = entry.substr(colon + 1);
    has_port = true;
  }
  Endpoint endpoint;
  endpoint.port = TOrvaneProxy::kDefaultPort;
  if (has_port) {
    const auto parsed = ParsePort(port);
    if (!parsed) return std::nullopt;
    endpoint.port = *parsed;
  }
  const bool bracketed = entry.starts_with('[');
  if (bracketed) {
    const auto v6 = ParseIpv6(address);
    if (!v6) return std::nullopt;
    endpoint.address = IpAddress(*v6);
  } else {
    const auto v4 = ParseIpv4(address);
    if (!v4) return std::nullopt;
    in_addr network{};
    network.s_addr = htonl(*v4);
    endpoint.address = IpAddress(network);
  }
  return endpoint;
}

// "1", "yes" or "true" turn it on; unset or empty leave it off.
bool ParseReadOnly(std::string_view setting) {
  if (setting.empty()) return false;
  if (setting == "1" || setting == "yes" || setting == "true") return true;
  throw StartError("Invalid ORVANE_READ_ONLY value: " + std::string(setting));
}

// On unless "off", "0", "no" or "false"; "on", "1", "yes", "true", unset or empty leave it on.
bool ParseReadAhead(std::string_view setting) {
  if (setting.empty() || setting == "on" || setting == "1" || setting == "yes" || setting == "true") {
    return true;
  }
  if (setting == "off" || setting == "0" || setting == "no" || setting == "false") return false;
  throw StartError("Invalid ORVANE_READ_AHEAD value: " + std::string(setting));
}

}  // namespace

std::vector<Endpoint> ParseListen(std::string_view setting) {
  std::vector<Endpoint> listen;
  for (std::string_view entry : SplitEntries(setting)) {
    const auto endpoint = ParseListenEntry(entry);
    if (!endpoint) {
      throw StartError("Invalid " + std::string(kListenVariable) + " entry: " + std::string(entry));
    }
    listen.push_back(*endpoint);
  }
  return listen;
}

ProxySettings SettingsFromEnvironment() {
  ProxySettings settings;
  settings.listen = ParseListen(Variable(kListenVariable));
  settings.peers = PeerCheck::Parse(Variable(PeerCheck::kVariable));
  settings.local_users = LocalUsers::Parse(Variable(LocalUsers::kVariable));
  settings.roots = Roots::Parse(Variable(Roots::kVariable));
  settings.read_only = ParseReadOnly(Variable("ORVANE_READ_ONLY"));
  settings.log = CommandLog::ParseLevel(Variable(CommandLog::kVariable));
  settings.limits.max_connections =
      ConnectionLimits::ParseMaxConnections(Variable(ConnectionLimits::kMaxConnectionsVariable));
  settings.limits.timeout = ConnectionLimits::ParseTimeout(Variable(ConnectionLimits::kTimeoutVariable));
  if (!ParseReadAhead(Variable("ORVANE_READ_AHEAD"))) settings.read_ahead = false;
  return settings;
}

}  // namespace orvane
