// ListingPool: the few helper threads that large listings spread their per-entry
// system calls over, owned by the server that creates it and stopped (its workers
// joined) when that server is released. Concurrent listings share the same workers
// instead of multiplying threads: Run may be called from any number of threads at
// once. Run returns only when every task has run; the caller never waits for a task
// it could run itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {

class ListingPool {
 public:
  // One worker per core beyond the caller's.
  static std::size_t DefaultWorkers();

  explicit ListingPool(std::size_t workers = DefaultWorkers());
  ~ListingPool();  // Stop
  ListingPool(const ListingPool&) = delete;
  ListingPool& operator=(const ListingPool&) = delete;

  std::size_t workers() const { return threads_.size(); }

  // Runs task(0) .. task(count - 1), each exactly once, on the calling thread and on
  // whichever workers are free; the order between tasks is unspecified. The first
  // exception a task throws is rethrown here after every task has finished.
  void Run(std::size_t count, const std::function<void(std::size_t)>& task);

  // Ends and joins the workers; later Runs work on the caller alone.
  void Stop();

  struct Job;

 private:
  void Serve();
  void Withdraw(Job& job);

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace orvane
