// Global options: -H/--host, -p/--port, --timeout, -h/--help, --version, each value
// either as the next word or after '=' for the long forms. All but -h/--help may
// also follow the command, as long as the command has no flag of that name.
#include "tools/global_options.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "tools/cli_errors.h"
#include "tools/subcommand.h"

namespace orvane::ctl {

namespace {

constexpr double kLongestTimeoutSeconds = 86400;

std::uint16_t ParsePort(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  if (text.empty() || error != std::errc{} || stop != end || value == 0 || value > 65535) {
    throw UsageError("bad port '" + std::string(text) + "': expected 1 to 65535");
  }
  return static_cast<std::uint16_t>(value);
}

std::chrono::milliseconds ParseTimeout(std::string_view text) {
  double seconds = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, seconds);
  if (text.empty() || error != std::errc{} || stop != end || !(seconds > 0) ||
      seconds > kLongestTimeoutSeconds) {
    throw UsageError("bad timeout '" + std::string(text) +
                     "': expected seconds, more than 0 and at most 86400");
  }
  // Never round a small positive timeout down to "do not wait at all".
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

// -H's value: a name or address, or an IPv6 address in brackets with an optional
// port after it ("[::1]", "[::1]:4532").
void TakeHost(std::string_view host, client::ClientOptions& options) {
  if (host.empty()) throw UsageError("empty host");
  if (!host.starts_with('[')) {
    options.host = std::string(host);
    return;
  }
  const std::size_t close = host.find(']');
  const std::string_view rest = close == std::string_view::npos ? "" : host.substr(close + 1);
  if (close == std::string_view::npos || close == 1 || !(rest.empty() || rest.starts_with(':'))) {
    throw UsageError("bad host '" + std::string(host) + "': expected NAME, ADDRESS or [IPV6]:PORT");
  }
  options.host = std::string(host.substr(1, close - 1));
  if (!rest.empty()) options.port = ParsePort(rest.substr(1));
}

// Value of option `name` at argv[i]: "--name=V" or "NAME V" (advancing i).
std::optional<std::string_view> TakeValue(std::string_view word, std::string_view short_name,
                                          std::string_view long_name, int& i, int argc,
                                          char** argv) {
  if (!long_name.empty() && word.size() > long_name.size() && word.starts_with(long_name) &&
      word[long_name.size()] == '=') {
    return word.substr(long_name.size() + 1);
  }
  if (word != long_name && (short_name.empty() || word != short_name)) return std::nullopt;
  if (i + 1 >= argc) throw UsageError("option " + std::string(word) + " needs a value");
  return std::string_view(argv[++i]);
}

// The options that mean the same wherever they stand; false for any other word.
bool TakeGlobal(Invocation& invocation, std::string_view word, int& i, int argc, char** argv) {
  if (word == "--version") {
    invocation.version = true;
  } else if (auto host = TakeValue(word, "-H", "--host", i, argc, argv)) {
    TakeHost(*host, invocation.options);
  } else if (auto port = TakeValue(word, "-p", "--port", i, argc, argv)) {
    invocation.options.port = ParsePort(*port);
  } else if (auto timeout = TakeValue(word, "", "--timeout", i, argc, argv)) {
    invocation.options.connect_timeout = ParseTimeout(*timeout);
    invocation.options.read_timeout = invocation.options.connect_timeout;
  } else {
    return false;
  }
  return true;
}

}  // namespace

Invocation ParseInvocation(int argc, char** argv) {
  Invocation invocation;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "-h" || word == "--help") {
      invocation.help = true;
    } else if (TakeGlobal(invocation, word, i, argc, argv)) {
      continue;
    } else if (word.starts_with("-")) {
      throw UsageError("unknown option '" + std::string(word) + "'");
    } else {
      break;
    }
  }
  if (i >= argc) return invocation;
  invocation.command = argv[i];
  // After the command its own flags come first (mkdir -p is no port), then the
  // global options; "--" leaves every word after it to the command.
  const Subcommand* command = FindSubcommand(invocation.command);
  for (++i; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") {
      invocation.args.assign(argv + i, argv + argc);
      break;
    }
    if (command != nullptr && TakesFlag(*command, word)) {
      invocation.args.emplace_back(word);
    } else if (!TakeGlobal(invocation, word, i, argc, argv)) {
      invocation.args.emplace_back(word);
    }
  }
  return invocation;
}

}  // namespace orvane::ctl
