// Failure-text explanation. strerrordesc_np gives the English meaning whatever
// the locale and without strerror's shared buffer.
#include "client/failure_text.h"

#include <charconv>
#include <cstring>

#include "client/shell_quoting.h"

namespace orvane::client {

namespace {

// LeftOutNote writes with these two constants and SplitLeftOutNote searches for them, so a change
// to either reaches both sides together.
constexpr std::string_view kNoteStart = " \xe2\x80\xa6(+";  // " …(+"
constexpr std::string_view kNoteEnd = " bytes)";

}  // namespace

std::string LeftOutNote(std::size_t left_out) {
  std::string note(kNoteStart);
  note += std::to_string(left_out);
  note += kNoteEnd;
  return note;
}

CutText SplitLeftOutNote(std::string_view text) {
  const std::size_t start = text.rfind(kNoteStart);
  // The two markers cannot overlap, since one ends in '+' and the other starts with a space; the
  // length subtracted below therefore never wraps. At worst the digits come out empty.
  if (start == std::string_view::npos || !text.ends_with(kNoteEnd)) return {text, {}};
  const std::string_view digits =
      text.substr(start + kNoteStart.size(), text.size() - start - kNoteStart.size() - kNoteEnd.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return {text, {}};
  }
  return {text.substr(0, start), text.substr(start)};
}

std::optional<int> FailureErrno(std::string_view reply) {
  const std::size_t colon = reply.rfind(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view digits = reply.substr(colon + 2);
  int number = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, number, 10);
  // from_chars stops at the first non-digit and reports a number too large for int, so "failed:
  // 2x" and "failed: 99999999999" both give nothing, while "failed: 2" gives 2.
  if (digits.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return number;
}

std::string ExplainFailure(std::string_view reply) {
  const CutText cut = SplitLeftOutNote(reply);
  // A cut text gets no meaning: its last digits may be only the start of a number, so a 13 cut
  // after its first digit would be explained as error 1.
  if (!cut.note.empty()) return TerminalText(cut.sent) + std::string(cut.note);
  std::string text = TerminalText(reply);
  const std::optional<int> number = FailureErrno(reply);
  if (!number) return text;
  const char* meaning = ::strerrordesc_np(*number);
  if (meaning == nullptr) return text;
  return text + " (" + meaning + ")";
}

}  // namespace orvane::client
