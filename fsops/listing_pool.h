// ListingPool: the few helper threads that large listings spread their per-entry
// system calls over, owned by the server that creates it and stopped (its workers
// joined) when that server is released. Concurrent listings share the same workers
// instead of multiplying threads: Run may be called from any number of threads at
// once. Run returns only when every task has run; the caller never waits for a task
// it could run itself. Besides the workers, which share any listing's work, it keeps
// I/O workers that join only a listing run wide: one that waits on the disk, where
// more reads in flight at once, not more cores, are what make it faster.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "fsops/worker_threads.h"

namespace orvane {

class ListingPool {
 public:
  // One worker per core beyond the caller's.
  static std::size_t DefaultWorkers();

  // I/O workers by default: the disk serves many reads at once; they spend their
  // time waiting, so their number is not tied to the cores.
  static constexpr std::size_t kDefaultIoWorkers = 12;

  // wide_only_when_cold false: every listing large enough to share runs wide (tests).
  explicit ListingPool(std::size_t workers = DefaultWorkers(),
                       std::size_t io_workers = kDefaultIoWorkers, bool wide_only_when_cold = true);
  ~ListingPool();  // Stop
  ListingPool(const ListingPool&) = delete;
  ListingPool& operator=(const ListingPool&) = delete;

  std::size_t workers() const { return workers_.size(); }
  std::size_t io_workers() const { return io_workers_.size(); }
  bool wide_only_when_cold() const { return wide_only_when_cold_; }

  // Runs task(0) .. task(count - 1), each exactly once, on the calling thread and on
  // whichever workers are free; the order between tasks is unspecified. The first
  // exception a task throws is rethrown here after every task has finished. A wide run
  // is shared by the I/O workers too.
  void Run(std::size_t count, const std::function<void(std::size_t)>& task, bool wide = false);

  // Ends and joins the workers; later Runs work on the caller alone.
  void Stop();

  struct Job;

 private:
  void Serve(bool io);
  Job* Eligible(bool io);
  void Withdraw(Job& job);

  const bool wide_only_when_cold_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable wide_work_;  // wakes the I/O workers
  std::deque<Job*> queue_;
  bool stopping_ = false;
  // Last: their threads end before the rest goes.
  WorkerThreads workers_;
  WorkerThreads io_workers_;
};

}  // namespace orvane
