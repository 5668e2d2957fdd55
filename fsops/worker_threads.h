// WorkerThreads: a fixed set of threads that each run their pool's serving loop until
// the pool tells them to stop, owned by that pool. Start starts them all, or, when one
// fails to start, stops and joins those it started and throws. Stop (also run by the
// destructor) calls the pool's stop function, which must make every loop return, and
// joins the threads; later calls do nothing. One owner starts and stops: not for use
// from several threads at once.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace orvane {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads();  // Stop
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs serve on `count` new threads; stop is what Stop calls first.
  void Start(std::size_t count, const std::function<void()>& serve, std::function<void()> stop);
  void Stop();

  std::size_t size() const { return threads_.size(); }

 private:
  std::function<void()> stop_;
  std::vector<std::thread> threads_;
};

}  // namespace orvane
