// Replacement operator new/delete with per-thread switches. Plain, sized and
// nothrow forms are all replaced so that every form pairs malloc with free, also
// under the sanitizers, which bring forms of their own.
#include "tests/support/failing_allocation.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {
// operator new takes no context, so its switches cannot belong to a test object; one
// set per thread keeps tests on other threads, in the same process, unaffected.
thread_local bool t_failing = false;
thread_local bool t_measuring = false;
thread_local long long t_held = 0;  // may go below 0 when older blocks are freed
thread_local long long t_peak = 0;

void* Allocate(std::size_t size) noexcept {
  if (t_failing) return nullptr;
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (t_measuring && memory != nullptr) {
    t_held += static_cast<long long>(::malloc_usable_size(memory));
    t_peak = std::max(t_peak, t_held);
  }
  return memory;
}

void Free(void* memory) noexcept {
  if (t_measuring && memory != nullptr) {
    t_held -= static_cast<long long>(::malloc_usable_size(memory));
  }
  std::free(memory);
}
}  // namespace

namespace orvane::testing {
FailAllocationsOnThisThread::FailAllocationsOnThisThread() { t_failing = true; }
FailAllocationsOnThisThread::~FailAllocationsOnThisThread() { t_failing = false; }

MeasureAllocationsOnThisThread::MeasureAllocationsOnThisThread() {
  t_held = 0;
  t_peak = 0;
  t_measuring = true;
}
MeasureAllocationsOnThisThread::~MeasureAllocationsOnThisThread() { t_measuring = false; }
std::size_t MeasureAllocationsOnThisThread::PeakBytes() const {
  return static_cast<std::size_t>(t_peak);
}
}  // namespace orvane::testing

void* operator new(std::size_t size) {
  void* memory = Allocate(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* memory) noexcept { Free(memory); }
void operator delete[](void* memory) noexcept { Free(memory); }
void operator delete(void* memory, std::size_t) noexcept { Free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { Free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { Free(memory); }
