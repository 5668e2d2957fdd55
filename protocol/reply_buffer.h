// ReplyBuffer: the one reply area of a connection. Handlers fill it and SendReply
// sends straight from it. An ordinary reply grows in a heap block that stays with
// the connection; a very large one (a million-entry listing) moves once into an
// anonymous mapping that grows by remapping, never by copying, so the peak memory
// stays about one reply. Trim, run between requests, keeps at most kKeptBytes.
// Growth throws std::bad_alloc when the system has no memory to give. Not thread-safe:
// the connection's thread alone uses it.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane {

class ReplyBuffer {
 public:
  static constexpr std::size_t kKeptBytes = 64 * 1024;
  static constexpr std::size_t kMapFrom = 1 << 20;

  ReplyBuffer() = default;
  ~ReplyBuffer();
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;

  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool mapped() const { return mapped_; }
  std::string_view view() const { return {data_, size_}; }

  // Room for at least n more bytes; the pointer (like view()) is valid until the next
  // call that may grow or give back memory: Reserve, Append, Assign or Trim.
  char* Reserve(std::size_t n);
  // Ends what was written from Reserve's pointer at end.
  void Commit(char* end) { size_ = static_cast<std::size_t>(end - data_); }
  void Append(std::string_view bytes);
  void Assign(std::string_view bytes) {
    clear();
    Append(bytes);
  }

  // Between requests: gives back a mapping and any block above kKeptBytes.
  void Trim();

 private:
  void Grow(std::size_t need);
  void Release();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
};

}  // namespace orvane
