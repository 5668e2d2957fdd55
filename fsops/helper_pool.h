// HelperPool: the server's one set of helper threads, a fixed number (kThreads) whatever
// the load. It does two kinds of work: Share spreads one listing's examinations over the
// free threads and returns once every task ran (the caller works on its own tasks too, so
// it never waits for a task it could run itself); Post queues background work that nobody
// waits for (reading ahead). Stop never waits for a thread: one blocked in the file system
// on posted work finishes that call on its own and then ends, holding only shared state.
// The threads run at the service's own priority: lowering it per job and raising it back
// would need CAP_SYS_NICE, which the shipped unit does not grant. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace orvane {

class HelperPool {
 public:
  // Examinations on a file system that answers slowly need many calls in flight.
  static constexpr std::size_t kThreads = 16;
  // Threads that may run posted work at once: the rest stay free for listings even
  // when posted work is stuck in a file system that does not answer.
  static constexpr std::size_t kPostedLimit = kThreads - 4;

  struct State;

  // A copyable way to post work that stays safe to use after the pool is gone
  // (Post then refuses).
  class Handle {
   public:
    // Queues job; false when the pool has stopped. The job must own what it uses.
    bool Post(std::function<void()> job) const;

   private:
    friend class HelperPool;
    std::shared_ptr<State> state_;
  };

  // Starts the threads; throws std::system_error when one cannot start.
  HelperPool();
  ~HelperPool();  // Stop
  HelperPool(const HelperPool&) = delete;
  HelperPool& operator=(const HelperPool&) = delete;

  // Runs task(0) .. task(count - 1), each once, on the caller and on free threads;
  // the order is unspecified. Without `wide` at most one thread per further core helps
  // (the work is the CPU's); a wide run, whose calls wait on storage, takes any free
  // thread. The first exception a task throws is rethrown once every task has ended.
  void Share(std::size_t count, const std::function<void(std::size_t)>& task, bool wide = false);

  Handle handle() const;

  // Drops posted work not started yet and lets every thread end once it is idle;
  // returns at once. Later Shares run on their caller alone, later Posts are refused.
  void Stop();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane
