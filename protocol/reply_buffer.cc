// Below kMapFrom the area is a malloc block, which realloc often grows in place and
// which costs no system call per request; above it, an anonymous mapping: mremap
// grows it without copying and munmap returns it to the system at once, whatever
// the allocator's thresholds.
#include "protocol/reply_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace orvane {

namespace {
constexpr std::size_t kFirstBlock = 4096;
constexpr std::size_t kPage = 4096;
}  // namespace

ReplyBuffer::~ReplyBuffer() { Release(); }

void ReplyBuffer::Release() {
  if (mapped_) {
    ::munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  mapped_ = false;
}

void ReplyBuffer::Grow(std::size_t need) {
  std::size_t capacity = std::max({need, capacity_ * 2, kFirstBlock});
  if (capacity < kMapFrom) {
    void* block = std::realloc(data_, capacity);
    if (block == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(block);
    capacity_ = capacity;
    return;
  }
  capacity = (capacity + kPage - 1) / kPage * kPage;
  void* area = mapped_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                       : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) throw std::bad_alloc();
  if (!mapped_) {
    // The one copy a large reply costs: its first, heap-held megabyte at most.
    if (size_ != 0) std::memcpy(area, data_, size_);
    std::free(data_);
    mapped_ = true;
  }
  data_ = static_cast<char*>(area);
  capacity_ = capacity;
}

char* ReplyBuffer::Reserve(std::size_t n) {
  if (capacity_ - size_ < n) Grow(size_ + n);
  return data_ + size_;
}

void ReplyBuffer::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  char* at = Reserve(bytes.size());
  std::memcpy(at, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void ReplyBuffer::Trim() {
  size_ = 0;
  if (mapped_ || capacity_ > kKeptBytes) Release();
}

}  // namespace orvane
