// A queue of jobs, each a counted range of tasks claimed through an atomic index.
// The caller always works on its own job, so a busy pool only costs parallelism,
// never progress. A job lives on its caller's stack; the caller waits until no
// worker holds it before returning.
#include "fsops/listing_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace orvane {

namespace {

struct Job {
  const std::function<void(std::size_t)>* task;
  std::size_t count;
  std::atomic<std::size_t> next{0};
  int holders = 0;  // workers inside the job; guarded by the pool mutex
  std::condition_variable released;
  std::exception_ptr failure;  // guarded by the pool mutex
};

class Pool {
 public:
  explicit Pool(std::size_t workers) : workers_(workers) {
    for (std::size_t i = 0; i < workers_; ++i) {
      // Workers serve for the whole process; nothing ever waits for them to end.
      std::thread([this] { Serve(); }).detach();
    }
  }

  std::size_t workers() const { return workers_; }

  void Run(Job& job) {
    if (workers_ > 0 && job.count > 1) {
      std::lock_guard lock(mutex_);
      queue_.push_back(&job);
      work_.notify_one();
    }
    Work(job);
    std::unique_lock lock(mutex_);
    Withdraw(job);
    job.released.wait(lock, [&] { return job.holders == 0; });
    if (job.failure) std::rethrow_exception(job.failure);
  }

 private:
  void Serve() {
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return !queue_.empty(); });
        job = queue_.front();
        ++job->holders;
      }
      Work(*job);
      std::lock_guard lock(mutex_);
      Withdraw(*job);
      if (--job->holders == 0) job->released.notify_all();
    }
  }

  void Work(Job& job) {
    for (;;) {
      const std::size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
      if (i >= job.count) return;
      try {
        (*job.task)(i);
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!job.failure) job.failure = std::current_exception();
      }
    }
  }

  // Called with the mutex held once the job has no unclaimed task left.
  void Withdraw(Job& job) {
    const auto at = std::find(queue_.begin(), queue_.end(), &job);
    if (at != queue_.end()) queue_.erase(at);
  }

  const std::size_t workers_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Job*> queue_;
};

Pool& SharedPool() {
  // Never destroyed: detached workers may still be waiting on it at exit.
  static Pool* pool = new Pool(std::max(1u, std::thread::hardware_concurrency()) - 1);
  return *pool;
}

}  // namespace

void RunShared(std::size_t count, const std::function<void(std::size_t)>& task) {
  Job job;
  job.task = &task;
  job.count = count;
  SharedPool().Run(job);
}

std::size_t SharedWorkers() { return SharedPool().workers(); }

}  // namespace orvane
