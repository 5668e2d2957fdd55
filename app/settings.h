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

// The read-ahead of subdirectories is on unless "off", "0", "no" or "false" turn it
// off; "on", "1", "yes", "true", unset or empty leave it on; anything else throws
// StartError "Invalid ORVANE_READ_AHEAD value: <value>".
bool ParseReadAhead(std::string_view setting);

}  // namespace orvane
