// Collects the refusal lines a server under test writes, for tests to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/refusal_log.h"

namespace orvane::testing {

class LineCollector {
 public:
  RefusalLog::Sink Sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      arrived_.notify_all();
      return true;
    };
  }
  // The first line, once there is one (bounded wait), or "" if none came.
  std::string First(std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, bound, [this] { return !lines_.empty(); });
    return lines_.empty() ? std::string() : lines_.front();
  }
  // Every line so far, once there are at least `count` or the bound has passed.
  std::vector<std::string> AtLeast(std::size_t count,
                                   std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, bound, [&] { return lines_.size() >= count; });
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
};

}  // namespace orvane::testing
