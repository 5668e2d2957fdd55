// The record of what the agent did (ORVANE_LOG): off, every mutating command
// ("changes"), or also every listing and each connection's start and end ("all").
// A line is formatted whole and leaves in one write to standard error, so lines
// from different connections never mix; paths are quoted with every byte outside
// printable ASCII, the quote and the backslash escaped, so no path can forge a line
// or a field. Parsing a malformed setting throws StartError naming the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane {

enum class LogLevel { kOff, kChanges, kAll };

class CommandLog {
 public:
  static constexpr const char* kVariable = "ORVANE_LOG";

  // "off" (or empty), "changes" or "all"; anything else throws StartError
  // "Invalid ORVANE_LOG value: <value>".
  static LogLevel ParseLevel(std::string_view setting);

  // Lines go to fd (standard error unless a test passes its own).
  explicit CommandLog(LogLevel level = LogLevel::kOff, int fd = 2);
  CommandLog(const CommandLog&) = delete;
  CommandLog& operator=(const CommandLog&) = delete;

  bool Off() const { return level_ == LogLevel::kOff; }

  // After a request ran: its code, payload and reply decide the line, if any.
  void Request(std::string_view peer, std::int32_t code, std::string_view payload,
               std::string_view reply) const;
  void ConnectionStarted(std::string_view peer) const;
  void ConnectionEnded(std::string_view peer, std::uint64_t requests) const;

 private:
  void RequestLine(std::string_view peer, std::int32_t code, std::string_view payload,
                   std::string_view reply) const;
  void Emit(const std::string& line) const;

  LogLevel level_;
  int fd_;
  // Held for one write: a line longer than a pipe's atomic size still never mixes.
  mutable std::mutex write_;
};

// bytes in double quotes, escaped as described above.
std::string QuoteForLog(std::string_view bytes);

}  // namespace orvane
