// The service's settings, read once from ORVANE_* environment variables at start
// and checked whole before anything listens. Unset or empty means the safe default
// (the behaviour of an unconfigured agent). A malformed value throws StartError
// with the one console line that names it.
#pragma once

#include "server/orvane_proxy.h"

namespace orvane {

ProxySettings SettingsFromEnvironment();

// "1", "yes" or "true" turn it on; unset or empty leave it off; anything else
// throws StartError "Invalid ORVANE_READ_ONLY value: <value>".
bool ParseReadOnly(std::string_view setting);

}  // namespace orvane
