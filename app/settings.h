// The service's settings, read once from ORVANE_* environment variables at start
// and checked whole before anything listens. Unset or empty means the safe default
// (the behaviour of an unconfigured agent). A malformed value throws StartError
// with the one console line that names it: "Invalid <VARIABLE> value: <value>" for
// ORVANE_READ_ONLY (on with "1", "yes" or "true") and ORVANE_READ_AHEAD (off with
// "off", "0", "no" or "false"; on with "on", "1", "yes" or "true"); the other
// settings' texts are those of ParseListen below and of each setting's own type.
#pragma once

#include <string_view>
#include <vector>

#include "server/ip_address.h"
#include "server/orvane_proxy.h"

namespace orvane {

ProxySettings SettingsFromEnvironment();

inline constexpr const char* kListenVariable = "ORVANE_LISTEN";

// Where to listen: entries "ADDRESS[:PORT]" separated by commas and/or blanks, each
// ADDRESS an IPv4 address or an IPv6 one in brackets ("[::1]:4532"), PORT 1-65535
// (4532 when left out); a v4-mapped IPv6 address is its IPv4 address. Unset or
// empty gives no entry: the default listener, 0.0.0.0:4532. Throws StartError
// "Invalid ORVANE_LISTEN entry: <entry>" for the first entry that does not parse.
std::vector<Endpoint> ParseListen(std::string_view setting);

}  // namespace orvane
