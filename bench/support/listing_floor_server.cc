// One receive buffer and one reply buffer per connection, both kept for its life;
// frames are taken whole from the receive buffer, as many as it holds.
#include "bench/support/listing_floor_server.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bench/support/listing_floor.h"
#include "protocol/little_endian.h"

namespace orvane::bench {

namespace {

// Serves one connection until it closes, fails or sends a frame that is not understood.
// ServeListings collects received bytes, cuts them into frames of a code, a payload length and the
// payload, and has Answer build each reply, which SendAll sends before the next frame is looked
// at. The descriptor is left open on return, so closing it is the caller's part.
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kReadSize = 256 * 1024;
constexpr std::int32_t kListDir = 1;

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Lists payload "DIR/*" into reply (length prefix first); false for any other frame.
bool Answer(std::int32_t code, std::string_view payload, std::string& reply, char* read_buffer) {
  // A 0x00 inside the payload is refused because dir.c_str() would end there and name another
  // directory.
  if (code != kListDir || payload.size() < 2 || payload.substr(payload.size() - 2) != "/*" ||
      payload.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::string dir(payload.substr(0, payload.size() - 1));
  // Four bytes are held for the length, which is known once the records are appended; a directory
  // that cannot be opened yields a length of 0.
  reply.assign(4, '\0');
  AppendFloorListing(dir.c_str(), reply, read_buffer, kReadSize);
  EncodeInt32(static_cast<std::int32_t>(reply.size() - 4), reply.data());
  return true;
}

}  // namespace

void ServeListings(int fd) {
  auto read_buffer = std::make_unique_for_overwrite<char[]>(kReadSize);
  std::string reply;
  std::string input;
  std::size_t begin = 0;
  char chunk[16 * 1024];
  for (;;) {
    while (input.size() - begin >= kHeaderSize) {
      const std::string_view pending = std::string_view(input).substr(begin);
      const std::int32_t code = DecodeInt32(pending.substr(0, 4));
      const std::int32_t length = DecodeInt32(pending.substr(4, 4));
      // Checked before the casts below, which would turn a negative length into a huge size.
      if (length < 0) return;
      if (pending.size() - kHeaderSize < static_cast<std::size_t>(length)) break;
      if (!Answer(code, pending.substr(kHeaderSize, static_cast<std::size_t>(length)), reply,
                  read_buffer.get()) ||
          !SendAll(fd, reply)) {
        return;
      }
      // Moving begin spares a shift of the buffer per frame. With 36 bytes holding two 16-byte
      // frames, begin reaches 32 and the erase below keeps the last 4 for the next recv.
      begin += kHeaderSize + static_cast<std::size_t>(length);
    }
    input.erase(0, begin);
    begin = 0;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    input.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace orvane::bench
