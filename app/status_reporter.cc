/*
 * Runs a thread that rebuilds the status line about once a second and sends it only when it has
 * changed. The destructor sets stopping_, wakes the thread and joins it.
 */
#include "app/status_reporter.h"

#include <chrono>
#include <utility>

#include "server/thread_start.h"

namespace orvane {

namespace {

constexpr std::chrono::seconds kStatusInterval{1};

}  // namespace

StatusReporter::StatusReporter(const ServiceManager& manager, std::function<std::string()> line,
                               std::string first)
    : manager_(manager), line_(std::move(line)), sent_(std::move(first)) {
  running_ = StartThread([this] { Run(); }, &thread_);
}

StatusReporter::~StatusReporter() {
  if (!running_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  pthread_join(thread_, nullptr);
}

void StatusReporter::Run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kStatusInterval, [this] { return stopping_; })) {
    // Building and sending happen without the lock, so the destructor can set stopping_ meanwhile;
    // the predicate then sees it before the next wait.
    lock.unlock();
    try {
      std::string line = line_();
      if (line != sent_) {
        manager_.Status(line);
        sent_ = std::move(line);
      }
    } catch (...) {
      // Out of memory for the line: the last one sent stays shown until the next try.
    }
    lock.lock();
  }
}

}  // namespace orvane
