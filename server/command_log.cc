// Lines of the command record; see command_log.h.
#include "server/command_log.h"

#include "base/hex_escape.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "protocol/arguments.h"
#include "base/start_error.h"

namespace orvane {

namespace {

// "ok", or the error number answered and its meaning.
std::string OutcomeText(int error) {
  if (error == 0) return "ok";
  char text[128];
  // The GNU strerror_r may return a pointer to a constant string and leave text untouched, so the
  // line is built from meaning, never from text. Error 2 gives "failed 2 (No such file or
  // directory)".
  const char* meaning = ::strerror_r(error, text, sizeof text);
  return "failed " + std::to_string(error) + " (" + meaning + ")";
}

// "1 request", "3 requests".
std::string Counted(std::uint64_t count, std::string_view noun) {
  std::string text = std::to_string(count) + " ";
  text += noun;
  // Zero takes the plural too: "0 records".
  if (count != 1) text += 's';
  return text;
}

}  // namespace

// The limit shown counts bytes after escaping; the quotes and the note about what was left out
// come on top of it.
std::string QuoteForLog(std::string_view bytes, std::size_t shown) {
  std::string quoted = "\"";
  // Only a size hint; the min keeps a huge payload from reserving more than the limit lets
  // through.
  quoted.reserve(2 + std::min(shown, 4 * bytes.size()));
  std::size_t next = 0;
  for (std::size_t used = 0; next < bytes.size(); ++next) {
    const std::size_t size = EscapedSize(bytes[next]);
    // Stops before a byte whose escape would not fit whole, so no escape is cut in half. With
    // shown at 5 and escaped sizes 1, 4, 1, the first two fill it and the note says +1.
    if (used + size > shown) break;
    used += size;
    AppendEscaped(quoted, bytes[next]);
  }
  quoted += '"';
  if (next == bytes.size()) return quoted;
  std::size_t left_out = 0;
  // Counted in escaped bytes, the same unit as shown, so the number can exceed the raw bytes left.
  for (; next < bytes.size(); ++next) left_out += EscapedSize(bytes[next]);
  quoted += " \xE2\x80\xA6(+";  // U+2026 HORIZONTAL ELLIPSIS in UTF-8
  quoted += std::to_string(left_out);
  quoted += " bytes)";
  return quoted;
}

// Matching is exact and case-sensitive: "All" throws just as an unknown word does.
LogLevel CommandLog::ParseLevel(std::string_view setting) {
  if (setting.empty() || setting == "off") return LogLevel::kOff;
  if (setting == "changes") return LogLevel::kChanges;
  if (setting == "all") return LogLevel::kAll;
  throw StartError("Invalid ORVANE_LOG value: " + std::string(setting));
}

CommandLog::CommandLog(LogLevel level, const ErrorWriter& lines) : level_(level), lines_(lines) {}

void CommandLog::Request(std::string_view peer, const CommandFacts& command,
                         std::string_view payload, const Outcome& outcome) const {
  if (level_ == LogLevel::kOff) return;
  try {
    RequestLine(peer, command, payload, outcome);
  } catch (const std::bad_alloc&) {
    // Out of memory for the line: the request has run, only its record is lost.
  }
}

void CommandLog::RequestLine(std::string_view peer, const CommandFacts& command,
                             std::string_view payload, const Outcome& outcome) const {
  const bool listing = command.kind == CommandKind::kListing;
  if (listing && level_ != LogLevel::kAll) return;
  std::string line = "orvane-proxy: ";
  line += peer;
  line += ' ';
  line += command.name;
  if (command.arguments == 2) {
    // A payload without a 0x00 byte shows as "" followed by the whole payload.
    const auto [first, second] = SplitArguments(payload);
    line += ' ' + QuoteForLog(first) + ' ' + QuoteForLog(second);
  } else {
    line += ' ' + QuoteForLog(payload);
  }
  line += ' ';
  line += listing ? Counted(outcome.records, "record") : OutcomeText(outcome.error);
  Emit(line);
}

void CommandLog::ConnectionStarted(std::string_view peer) const {
  if (level_ != LogLevel::kAll) return;
  // The text is built inside the try, so running out of memory here costs the line and not the
  // connection.
  try {
    Emit("orvane-proxy: " + std::string(peer) + " connected");
  } catch (const std::bad_alloc&) {
  }
}

void CommandLog::ConnectionEnded(std::string_view peer, std::uint64_t requests) const {
  if (level_ != LogLevel::kAll) return;
  try {
    Emit("orvane-proxy: " + std::string(peer) + " disconnected after " +
         Counted(requests, "request"));
  } catch (const std::bad_alloc&) {
  }
}

// Failed requests go out at kInfo as well; only their text tells them apart.
void CommandLog::Emit(const std::string& line) const { lines_.Record(line, LinePriority::kInfo); }

}  // namespace orvane
