// The two services the frame codec needs from a connection: read exactly n bytes,
// and write a whole buffer. Both block until done and throw StreamError when the
// connection ends or breaks first; nothing else of sockets or threads leaks in here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Appends exactly n bytes to out. Memory grows as bytes arrive, never ahead
  // of them, so a huge announced length costs nothing until it is sent.
  virtual void ReadExact(std::size_t n, std::string& out) = 0;

  // Writes head then body as one contiguous stream, normally in one send.
  virtual void WriteAll(std::string_view head, std::string_view body) = 0;
};

}  // namespace orvane
