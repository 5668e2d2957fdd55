// The record (ORVANE_LOG): off, changes, or all (listings, connections too). Each
// line is built whole, paths escaped and cut (QuoteForLog), and goes to the writer's
// Record, so it waits rather than being lost. Any thread; ParseLevel throws StartError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fsops/handlers.h"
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

  // After a request ran: the command's row (its kind), its payload and its outcome
  // (the error number answered, or a listing's record count) decide the line, if any.
  void Request(std::string_view peer, const CommandFacts& command, std::string_view payload,
               const Outcome& outcome) const;
  void ConnectionStarted(std::string_view peer) const;
  void ConnectionEnded(std::string_view peer, std::uint64_t requests) const;

 private:
  void RequestLine(std::string_view peer, const CommandFacts& command, std::string_view payload,
                   const Outcome& outcome) const;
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
