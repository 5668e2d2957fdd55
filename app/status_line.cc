/*
 * Formats the status text from plain values and keeps nothing between calls. ListeningTexts is
 * called once the server has its ports, and its result is passed to StatusLine each time with the
 * scope and the current counts. StatusLine then joins the addresses, the scope in parentheses and
 * the three counts.
 */
#include "app/status_line.h"

#include <charconv>
#include <cstddef>

#include "server/allow_list.h"

namespace orvane {

namespace {

std::string Joined(const std::vector<std::string_view>& parts) {
  std::string text;
  for (std::string_view part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

std::string PeersText(std::string_view allow) {
  const std::vector<std::string_view> entries = SplitEntries(allow);
  if (entries.empty()) return "this host only";
  // Only a lone "any" in lower case reads as every peer; beside other entries it is listed as
  // written.
  if (entries.size() == 1 && entries.front() == "any") return "every peer";
  return "allowed: " + Joined(entries);
}

std::string LocalUsersText(std::string_view local_users) {
  std::vector<std::string_view> entries = SplitEntries(local_users);
  if (entries.size() == 1 && entries.front() == "any") return "local users: any";
  // root goes in front of the listed names, so "alice" shows as "root, alice" and an empty setting
  // as "root" alone.
  entries.insert(entries.begin(), "root");
  return "local users: " + Joined(entries);
}

// "1 request", "2 requests".
std::string Counted(std::uint64_t number, std::string_view one, std::string_view many) {
  return GroupedNumber(number) + ' ' + std::string(number == 1 ? one : many);
}

}  // namespace

std::vector<std::string> ListeningTexts(const std::vector<Endpoint>& listen,
                                        const std::vector<std::uint16_t>& ports) {
  std::vector<std::string> texts;
  if (listen.empty()) {
    if (!ports.empty()) texts.push_back(EndpointText(Endpoint(IpAddress(), ports.front())));
    return texts;
  }
  for (std::size_t i = 0; i < listen.size(); ++i) {
    Endpoint bound = listen[i];
    // Ports pair with entries by position, and the socket's actual port replaces the configured
    // one; an entry with no partner keeps its own.
    if (i < ports.size()) bound.port = ports[i];
    texts.push_back(EndpointText(bound));
  }
  return texts;
}

std::string GroupedNumber(std::uint64_t number) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  (void)error;  // 24 characters hold every 64-bit number
  const std::string_view plain(digits, static_cast<std::size_t>(end - digits));
  std::string grouped;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: for 1204 that is i = 1,
    // giving "1,204". Without the i != 0 test, 123 would become ",123".
    if (i != 0 && (plain.size() - i) % 3 == 0) grouped += ',';
    grouped += plain[i];
  }
  return grouped;
}

std::string StatusLine(const std::vector<std::string>& listening, const ServiceScope& scope,
                       const ServerCounts& counts) {
  std::string line = "serving on ";
  for (std::size_t i = 0; i < listening.size(); ++i) {
    if (i != 0) line += ", ";
    line += listening[i];
  }
  line += " (" + PeersText(scope.allow) + "; " + LocalUsersText(scope.local_users);
  if (scope.read_only) line += "; read-only";
  line += "); " + Counted(counts.connections, "connection", "connections") + ", " +
          Counted(counts.requests, "request", "requests") + ", " + GroupedNumber(counts.refused) +
          " refused";
  return line;
}

}  // namespace orvane
