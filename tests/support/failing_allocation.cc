// Replacement operator new/delete with a per-thread switch. Plain, sized and
// nothrow forms are all replaced so that every form pairs malloc with free, also
// under the sanitizers, which bring forms of their own.
#include "tests/support/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_failing = false;

void* Allocate(std::size_t size) noexcept {
  if (t_failing) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

namespace orvane::testing {
FailAllocationsOnThisThread::FailAllocationsOnThisThread() { t_failing = true; }
FailAllocationsOnThisThread::~FailAllocationsOnThisThread() { t_failing = false; }
}  // namespace orvane::testing

void* operator new(std::size_t size) {
  void* memory = Allocate(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
