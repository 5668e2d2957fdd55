// The benchmarks' side of a connection: blocking loopback sockets with 5-second
// send/receive/connect timeouts, so no load loop can hang on a dead server, and a
// round trip that checks the reply byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace orvane::bench {

// The request every load loop sends: RemoveFile (code 6) on a path that is absent.
std::string RemoveFileRequest(std::string_view path);

// The reply it must get: "RemoveFile failed: 2" (ENOENT) with its 4-byte prefix.
std::string MissingFileReply();

// Connects to 127.0.0.1:port, each send and receive limited to io_timeout; empty on
// failure.
UniqueFd ConnectLoopback(std::uint16_t port, std::chrono::seconds io_timeout = std::chrono::seconds(5));

// Sends request and reads exactly expected.size() bytes; true when they match.
bool RoundTrip(int fd, std::string_view request, std::string_view expected);

}  // namespace orvane::bench
