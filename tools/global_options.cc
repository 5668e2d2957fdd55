// Global options: -H/--host, -p/--port, --timeout, -h/--help, --version, each value
// either as the next word or after '=' for the long forms.
#include "tools/global_options.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "tools/cli_errors.h"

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

}  // namespace

Invocation ParseInvocation(int argc, char** argv) {
  Invocation invocation;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "-h" || word == "--help") {
      invocation.help = true;
    } else if (word == "--version") {
      invocation.version = true;
    } else if (auto host = TakeValue(word, "-H", "--host", i, argc, argv)) {
      if (host->empty()) throw UsageError("empty host");
      invocation.options.host = std::string(*host);
    } else if (auto port = TakeValue(word, "-p", "--port", i, argc, argv)) {
      invocation.options.port = ParsePort(*port);
    } else if (auto timeout = TakeValue(word, "", "--timeout", i, argc, argv)) {
      invocation.options.connect_timeout = ParseTimeout(*timeout);
      invocation.options.read_timeout = invocation.options.connect_timeout;
    } else if (word.starts_with("-")) {
      throw UsageError("unknown option '" + std::string(word) + "'");
    } else {
      break;
    }
  }
  if (i < argc) {
    invocation.command = argv[i];
    invocation.args.assign(argv + i + 1, argv + argc);
  }
  return invocation;
}

}  // namespace orvane::ctl
