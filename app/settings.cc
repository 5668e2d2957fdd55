/*
 * Turns environment variables into one StartSettings value, or throws when a setting is malformed.
 * SettingsFromEnvironment reads each variable as a view and passes it to a parser: ParseListen and
 * ParseYesNo here, the others on the types that own the setting. Unset and empty variables look
 * the same to the parsers. The allow and local-user texts are also kept as they were written,
 * because the status line shows them in that form.
 */
#include "app/settings.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/journal_stream.h"
#include "base/start_error.h"
#include "server/allow_list.h"

namespace orvane {

namespace {

constexpr const char* kReadOnlyVariable = "ORVANE_READ_ONLY";
constexpr const char* kReadAheadVariable = "ORVANE_READ_AHEAD";

// The view points into the environment itself, so it holds only while that variable is left
// unchanged. Null needs its own branch, since a string_view must not be built from a null pointer.
std::string_view Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// 1-65535 in decimal, without sign or leading zero.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
  // Five digits keep the value at 99999 or below, well inside unsigned, and refusing a leading
  // zero rules out both "0" and "080".
  if (text.empty() || text.size() > 5 || text.front() == '0') return std::nullopt;
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that is not a digit, so "80a" yields 80 with stop
  // short of end and is refused.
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
    // The split is at the first colon, so an IPv6 address without brackets fails: "::1" leaves
    // ":1" as its port, which ParsePort refuses.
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
    // in_addr holds network byte order, while the parsed address is a number in host order.
    network.s_addr = htonl(*v4);
    endpoint.address = IpAddress(network);
  }
  return endpoint;
}

// ASCII only: no setting depends on the locale.
bool SameLetters(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // Only text is folded, so lower_word must already be in lower case: a capital in it could
    // never match.
    if (lower != lower_word[i]) return false;
  }
  return true;
}

bool AnyOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (SameLetters(text, word)) return true;
  }
  return false;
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

bool ParseYesNo(std::string_view variable, std::string_view setting, bool fallback) {
  if (setting.empty()) return fallback;
  if (AnyOf(setting, {"1", "yes", "true", "on"})) return true;
  if (AnyOf(setting, {"0", "no", "false", "off"})) return false;
  throw StartError("Invalid " + std::string(variable) + " value: " + std::string(setting));
}

StartSettings SettingsFromEnvironment() {
  StartSettings start;
  ProxySettings& settings = start.proxy;
  settings.listen = ParseListen(Variable(kListenVariable));
  settings.peers = PeerCheck::Parse(Variable(PeerCheck::kVariable));
  settings.local_users = LocalUsers::Parse(Variable(LocalUsers::kVariable));
  settings.roots = Roots::Parse(Variable(Roots::kVariable));
  settings.read_only = ParseYesNo(kReadOnlyVariable, Variable(kReadOnlyVariable), false);
  settings.log = CommandLog::ParseLevel(Variable(CommandLog::kVariable));
  settings.limits.max_connections =
      ConnectionLimits::ParseMaxConnections(Variable(ConnectionLimits::kMaxConnectionsVariable));
  settings.limits.timeout = ConnectionLimits::ParseTimeout(Variable(ConnectionLimits::kTimeoutVariable));
  settings.read_ahead = ParseYesNo(kReadAheadVariable, Variable(kReadAheadVariable), true);
  // Tests standard error, whereas main tests standard output for its failure line; the two may
  // lead to different places.
  settings.journal = IsJournalStream(STDERR_FILENO);
  // ServiceScope owns its strings, so the text is copied out of the environment here, after the
  // parsers above have accepted it.
  start.scope.allow = Variable(PeerCheck::kVariable);
  start.scope.local_users = Variable(LocalUsers::kVariable);
  start.scope.read_only = settings.read_only;
  return start;
}

}  // namespace orvane
