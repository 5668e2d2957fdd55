// Anonymous mappings rather than the allocator: a freed mapping returns to the system
// at once, whatever the allocator's thresholds, and mremap grows without copying.
#include "fsops/reply_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace orvane {

namespace {
constexpr std::size_t kFirstMapping = 1 << 20;
constexpr std::size_t kMoveStep = 1 << 20;  // bytes copied before their pages are dropped
constexpr std::size_t kPage = 4096;
}  // namespace

ReplyBuffer::~ReplyBuffer() { Release(); }

void ReplyBuffer::Release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void ReplyBuffer::Grow(std::size_t need) {
  std::size_t capacity = std::max(capacity_ == 0 ? kFirstMapping : capacity_ * 2, need);
  capacity = (capacity + kPage - 1) / kPage * kPage;
  void* area = data_ == nullptr
                   ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                   : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  if (area == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(area);
  capacity_ = capacity;
}

char* ReplyBuffer::Reserve(std::size_t n) {
  if (capacity_ - size_ < n) Grow(size_ + n);
  return data_ + size_;
}

void ReplyBuffer::Append(std::string_view bytes) {
  char* at = Reserve(bytes.size());
  std::memcpy(at, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void ReplyBuffer::MoveTo(std::string& out) {
  // The target's pages are touched only as they are written, so together with the
  // dropped source pages the two never hold more than one step twice.
  out.reserve(out.size() + size_);
  for (std::size_t done = 0; done < size_;) {
    const std::size_t step = std::min(kMoveStep, size_ - done);
    out.append(data_ + done, step);
    ::madvise(data_ + done, step / kPage * kPage, MADV_DONTNEED);
    done += step;
  }
  Release();
}

}  // namespace orvane
