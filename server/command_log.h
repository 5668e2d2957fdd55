// The record of what the agent did (ORVANE_LOG): off, every mutating command
// ("changes"), or also every listing and each connection's start and end ("all").
// A line is formatted whole and leaves through the server's one ErrorWriter, so it
// never mixes with another line of the record or with a refusal line. Paths are
// quoted with every byte outside printable ASCII, the quote and the backslash
// escaped, so no path can forge a line or a field; each shows at most
// kShownPathBytes escaped bytes, so no request makes a line longer than a few of
// those. Parsing a malformed setting throws StartError naming the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/commands.h"
#include "server/error_writer.h"

namespace orvane {

enum class LogLevel { kOff, kChanges, kAll };

// Every connection thread records through the server's one CommandLog at once: its
// calls change nothing in it, and each line goes whole through the ErrorWriter's lock.
class CommandLog {
 public:
  static constexpr const char* kVariable = "ORVANE_LOG";

  // "off" (or empty), "changes" or "all"; anything else throws StartError
  // "Invalid ORVANE_LOG value: <value>".
  static LogLevel ParseLevel(std::string_view setting);

  // Lines go to lines, which must outlive the record.
  CommandLog(LogLevel level, const ErrorWriter& lines);
  CommandLog(const CommandLog&) = delete;
  CommandLog& operator=(const CommandLog&) = delete;

  bool Off() const { return level_ == LogLevel::kOff; }

  // After a request ran: the command's row, its payload and its outcome (0 or the
  // error number answered) decide the line, if any; of the reply only a listing's
  // records are counted.
  void Request(std::string_view peer, const CommandFacts& command, std::string_view payload,
               int outcome, std::string_view reply) const;
  void ConnectionStarted(std::string_view peer) const;
  void ConnectionEnded(std::string_view peer, std::uint64_t requests) const;

 private:
  void RequestLine(std::string_view peer, const CommandFacts& command, std::string_view payload,
                   int outcome, std::string_view reply) const;
  void Emit(const std::string& line) const;

  LogLevel level_;
  const ErrorWriter& lines_;
};

// The most escaped bytes a record line shows of one path.
inline constexpr std::size_t kShownPathBytes = 4096;

// bytes in double quotes, escaped as described above. When the escaped form is
// longer than shown bytes, the quotes hold as many of its first escapes as fit
// whole in shown bytes, and a space, U+2026 HORIZONTAL ELLIPSIS (in UTF-8) and
// "(+N bytes)" follow the closing quote, N being the escaped bytes left out.
// Costs no more memory than what it returns.
std::string QuoteForLog(std::string_view bytes, std::size_t shown = kShownPathBytes);

}  // namespace orvane
