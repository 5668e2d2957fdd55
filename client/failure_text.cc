// Failure-text explanation. strerrordesc_np gives the English meaning whatever
// the locale and without strerror's shared buffer.
#include "client/failure_text.h"

#include <charconv>
#include <cstring>

#include "client/shell_quoting.h"

namespace orvane::client {

std::optional<int> FailureErrno(std::string_view reply) {
  const std::size_t colon = reply.rfind(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view digits = reply.substr(colon + 2);
  int number = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, number, 10);
  if (digits.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return number;
}

std::string ExplainFailure(std::string_view reply) {
  std::string text = TerminalText(reply);
  const std::optional<int> number = FailureErrno(reply);
  if (!number) return text;
  const char* meaning = ::strerrordesc_np(*number);
  if (meaning == nullptr) return text;
  return text + " (" + meaning + ")";
}

}  // namespace orvane::client
