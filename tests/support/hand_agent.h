// A loopback agent played by the test by hand, one step at a time: accept the
// client's connection, read the request bytes, send whatever bytes the case needs
// (late, short or broken replies), see whether the client closed. Every wait is
// bounded; one thread is enough, since the kernel buffers both directions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/loopback.h"

namespace orvane::testing {

class HandAgent {
 public:
  HandAgent();  // listening on an ephemeral port of 127.0.0.1
  HandAgent(const HandAgent&) = delete;
  HandAgent& operator=(const HandAgent&) = delete;

  std::uint16_t port() const { return listener_.port; }

  // Takes the connection a client has made; throws when none comes within 5 s.
  void Accept();
  // Exactly n bytes from the client, or nothing when the stream ended first or
  // 5 s passed.
  std::optional<std::string> Read(std::size_t n);
  // False when the client has gone (a client closing with unread bytes resets).
  bool Send(std::string_view bytes);
  // True when the client closed or reset its end with no further byte sent.
  bool ClientClosed();

 private:
  Listener listener_;
  UniqueFd peer_;
};

// One reply frame: the length as 32-bit little-endian, then the text.
std::string ReplyFrame(std::string_view text);

}  // namespace orvane::testing
