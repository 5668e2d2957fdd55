/*
 * Runs a pool's threads; a failed Start, an explicit call and the destructor all end them through
 * Stop.
 */
#include "fsops/worker_threads.h"

#include <utility>

namespace orvane {

WorkerThreads::~WorkerThreads() { Stop(); }

void WorkerThreads::Start(std::size_t count, const std::function<void()>& serve,
                          std::function<void()> stop) {
  // Stored before any thread exists: if the third fails to start, Stop needs it to end the first
  // two.
  stop_ = std::move(stop);
  threads_.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back(serve);
  } catch (...) {
    Stop();
    throw;
  }
}

void WorkerThreads::Stop() {
  // Emptied before the call, so a repeated Stop skips it.
  if (const auto stop = std::exchange(stop_, nullptr)) stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace orvane
