// Out-of-memory on demand for tests: while a FailAllocationsOnThisThread lives,
// every operator new on the thread that made it fails (throwing new throws
// std::bad_alloc, nothrow new returns null); other threads allocate as usual.
// While a MeasureAllocationsOnThisThread lives, the memory operator new holds on
// that thread is followed and its peak kept. Only one of each at a time per thread.
// Linking this file replaces the global operator new and delete of the test binary.
#pragma once

#include <cstddef>

namespace orvane::testing {

class FailAllocationsOnThisThread {
 public:
  FailAllocationsOnThisThread();
  ~FailAllocationsOnThisThread();
  FailAllocationsOnThisThread(const FailAllocationsOnThisThread&) = delete;
  FailAllocationsOnThisThread& operator=(const FailAllocationsOnThisThread&) = delete;
};

class MeasureAllocationsOnThisThread {
 public:
  MeasureAllocationsOnThisThread();
  ~MeasureAllocationsOnThisThread();
  MeasureAllocationsOnThisThread(const MeasureAllocationsOnThisThread&) = delete;
  MeasureAllocationsOnThisThread& operator=(const MeasureAllocationsOnThisThread&) = delete;

  // The most bytes held at once by blocks allocated since construction (as the
  // allocator sized them). Freeing an older block lowers the count in between.
  std::size_t PeakBytes() const;
};

}  // namespace orvane::testing
