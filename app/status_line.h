// The status line the service manager shows for the service (systemctl status):
// where it listens, whom it serves, and its counts, for example
// "serving on 0.0.0.0:4532 (this host only; local users: root); 2 connections,
// 1,204 requests, 3 refused". Pure formatting of plain values, from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/ip_address.h"
#include "server/server_counts.h"

namespace orvane {

// Whom the service serves, as the settings say it (already checked at start).
struct ServiceScope {
  std::string allow;        // ORVANE_ALLOW as set: empty, "any" or a list
  std::string local_users;  // ORVANE_LOCAL_USERS as set: empty, "any" or a list
  bool read_only = false;
};

// "ADDRESS:PORT" of each listening socket: the entries of listen with the ports the
// sockets got, or 0.0.0.0 with the first port when listen is empty.
std::vector<std::string> ListeningTexts(const std::vector<Endpoint>& listen,
                                        const std::vector<std::uint16_t>& ports);

// 1204 as "1,204".
std::string GroupedNumber(std::uint64_t number);

std::string StatusLine(const std::vector<std::string>& listening, const ServiceScope& scope,
                       const ServerCounts& counts);

}  // namespace orvane
