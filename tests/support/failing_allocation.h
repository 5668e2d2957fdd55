// Out-of-memory on demand for tests: while a FailAllocationsOnThisThread lives,
// every operator new on the thread that made it fails (throwing new throws
// std::bad_alloc, nothrow new returns null); other threads allocate as usual.
// Linking this file replaces the global operator new and delete of the test binary.
#pragma once

namespace orvane::testing {

class FailAllocationsOnThisThread {
 public:
  FailAllocationsOnThisThread();
  ~FailAllocationsOnThisThread();
  FailAllocationsOnThisThread(const FailAllocationsOnThisThread&) = delete;
  FailAllocationsOnThisThread& operator=(const FailAllocationsOnThisThread&) = delete;
};

}  // namespace orvane::testing
