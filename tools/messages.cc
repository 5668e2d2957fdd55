// Message wording. strerrordesc_np gives the English meaning whatever the locale.
#include "tools/messages.h"

#include <cstring>

#include "client/failure_text.h"
#include "client/shell_quoting.h"

namespace orvane::ctl {

std::string QuoteOperand(std::string_view name) {
  std::string escaped = client::ShellEscape(name);
  // ShellEscape leaves a plain name bare and quotes every other one already.
  if (escaped == name) return "'" + escaped + "'";
  return escaped;
}

std::string FailureReason(std::string_view reply) {
  const client::CutText cut = client::SplitLeftOutNote(reply);
  if (!cut.note.empty()) return client::TerminalText(cut.sent) + std::string(cut.note);
  const std::optional<int> number = client::FailureErrno(reply);
  const char* meaning = number ? ::strerrordesc_np(*number) : nullptr;
  if (meaning == nullptr) return client::TerminalText(reply);
  return std::string(meaning) + " (" + std::to_string(*number) + ")";
}

}  // namespace orvane::ctl
