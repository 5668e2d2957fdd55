// The service's settings, read once from ORVANE_* environment variables at start
// and checked whole before anything listens. Unset or empty means the safe default
// (the behaviour of an unconfigured agent). A malformed value throws StartError
// with the one console line that names it: "Invalid <VARIABLE> value: <value>" for
// the yes/no settings ORVANE_READ_ONLY and ORVANE_READ_AHEAD (ParseYesNo); the other
// settings' texts are those of ParseListen below and of each setting's own type.
#pragma once

#include <string_view>
#include <vector>

#include "app/status_line.h"
#include "server/ip_address.h"
#include "server/orvane_proxy.h"

namespace orvane {

struct StartSettings {
  ProxySettings proxy;
  ServiceScope scope;  // the same settings, as the status line names them
};

StartSettings SettingsFromEnvironment();

// A yes/no setting: "1", "yes", "true" or "on" is yes, "0", "no", "false" or "off"
// is no, in any mix of upper and lower case; unset or empty is fallback. Throws
// StartError "Invalid <variable> value: <value>" for anything else.
bool ParseYesNo(std::string_view variable, std::string_view setting, bool fallback);

inline constexpr const char* kListenVariable = "ORVANE_LISTEN";

// Where to listen: entries "ADDRESS[:PORT]" separated by commas and/or blanks, each
// ADDRESS an IPv4 address or an IPv6 one in brackets ("[::1]:4532"), PORT 1-65535
// (4532 when left out); a v4-mapped IPv6 address is its IPv4 address. Unset or
// empty gives no entry: the default listener, 0.0.0.0:4532. Throws StartError
// "Invalid ORVANE_LISTEN entry: <entry>" for the first entry that does not parse.
std::vector<Endpoint> ParseListen(std::string_view setting);

}  // namespace orvane
