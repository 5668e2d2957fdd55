// ReplyBuffer: a growing byte area for a reply of unknown, possibly very large size.
// It lives in its own mapping, which grows in place or moves by remapping, so growth
// never copies; MoveTo hands the bytes to a std::string while releasing each copied
// piece at once, so the peak memory stays near one reply, not two or three.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

class ReplyBuffer {
 public:
  ReplyBuffer() = default;
  ~ReplyBuffer();
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;

  // Room for at least n more bytes; the pointer is valid until the next Reserve.
  // Throws std::bad_alloc when the system has no memory to give.
  char* Reserve(std::size_t n);
  void Commit(char* end) { size_ = static_cast<std::size_t>(end - data_); }
  void Append(std::string_view bytes);

  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

  // Appends everything to out and leaves this buffer empty.
  void MoveTo(std::string& out);

 private:
  void Grow(std::size_t need);
  void Release();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace orvane
