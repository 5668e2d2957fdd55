#include "app/settings.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/start_error.h"

namespace orvane {

namespace {

std::string_view Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

bool ParseReadOnly(std::string_view setting) {
  if (setting.empty()) return false;
  if (setting == "1" || setting == "yes" || setting == "true") return true;
  throw StartError("Invalid ORVANE_READ_ONLY value: " + std::string(setting));
}

bool ParseReadAhead(std::string_view setting) {
  if (setting.empty() || setting == "on" || setting == "1" || setting == "yes" || setting == "true") {
    return true;
  }
  if (setting == "off" || setting == "0" || setting == "no" || setting == "false") return false;
  throw StartError("Invalid ORVANE_READ_AHEAD value: " + std::string(setting));
}

ProxySettings SettingsFromEnvironment() {
  ProxySettings settings;
  settings.peers = PeerCheck::Parse(Variable(PeerCheck::kVariable));
  settings.local_users = LocalUsers::Parse(Variable(LocalUsers::kVariable));
  settings.roots = Roots::Parse(Variable(Roots::kVariable));
  settings.read_only = ParseReadOnly(Variable("ORVANE_READ_ONLY"));
  settings.log = CommandLog::ParseLevel(Variable(CommandLog::kVariable));
  settings.limits.max_connections =
      ConnectionLimits::ParseMaxConnections(Variable(ConnectionLimits::kMaxConnectionsVariable));
  settings.limits.timeout = ConnectionLimits::ParseTimeout(Variable(ConnectionLimits::kTimeoutVariable));
  if (!ParseReadAhead(Variable("ORVANE_READ_AHEAD"))) settings.read_ahead_threads = 0;
  return settings;
}

}  // namespace orvane
