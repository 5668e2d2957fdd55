// A queue of jobs, each a counted range of tasks claimed one at a time through an
// atomic index. The caller always works on its own job, so a busy pool only costs
// parallelism, never progress, and at the end it waits only for tasks a worker is
// in the middle of. A job lives on its caller's stack; the caller waits until no
// worker holds it before returning.
#include "fsops/listing_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace orvane {

struct ListingPool::Job {
  const std::function<void(std::size_t)>* task = nullptr;
  std::size_t count = 0;
  bool wide = false;
  std::atomic<std::size_t> next{0};
  int holders = 0;  // workers inside the job; guarded by the pool mutex
  std::condition_variable released;
  std::exception_ptr failure;  // guarded by the pool mutex
};

namespace {

// Runs unclaimed tasks of job until none is left; failures are kept, not thrown.
template <typename Job, typename Mutex>
void Work(Job& job, Mutex& mutex) {
  for (;;) {
    const std::size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= job.count) return;
    try {
      (*job.task)(i);
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!job.failure) job.failure = std::current_exception();
    }
  }
}

}  // namespace

std::size_t ListingPool::DefaultWorkers() {
  return std::max(1u, std::thread::hardware_concurrency()) - 1;
}

ListingPool::ListingPool(std::size_t workers, std::size_t io_workers, bool wide_only_when_cold)
    : wide_only_when_cold_(wide_only_when_cold) {
  auto stop = [this] {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    work_.notify_all();
    wide_work_.notify_all();
  };
  workers_.Start(workers, [this] { Serve(false); }, stop);
  io_workers_.Start(io_workers, [this] { Serve(true); }, stop);
}

ListingPool::~ListingPool() { Stop(); }

void ListingPool::Stop() {
  workers_.Stop();
  io_workers_.Stop();
}

void ListingPool::Run(std::size_t count, const std::function<void(std::size_t)>& task, bool wide) {
  Job job;
  job.task = &task;
  job.count = count;
  bool queued = false;
  if (count > 1) {
    std::lock_guard lock(mutex_);
    job.wide = wide && !stopping_ && io_workers_.size() > 0;
    if (!stopping_ && (workers_.size() > 0 || job.wide)) {
      queue_.push_back(&job);
      queued = true;
    }
  }
  if (queued) {
    work_.notify_one();
    if (job.wide) wide_work_.notify_all();
  }
  Work(job, mutex_);
  std::unique_lock lock(mutex_);
  Withdraw(job);
  job.released.wait(lock, [&] { return job.holders == 0; });
  if (job.failure) std::rethrow_exception(job.failure);
}

// With the mutex held: the job a worker may help with, the earliest first; an I/O
// worker helps only with wide ones.
ListingPool::Job* ListingPool::Eligible(bool io) {
  for (Job* job : queue_) {
    if (!io || job->wide) return job;
  }
  return nullptr;
}

void ListingPool::Serve(bool io) {
  std::condition_variable& work = io ? wide_work_ : work_;
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      work.wait(lock, [&] { return stopping_ || Eligible(io) != nullptr; });
      job = Eligible(io);
      if (job == nullptr) return;  // stopping, and nothing left to help with
      ++job->holders;
    }
    Work(*job, mutex_);
    std::lock_guard lock(mutex_);
    Withdraw(*job);
    if (--job->holders == 0) job->released.notify_all();
  }
}

// Called with the mutex held once the job has no unclaimed task left.
void ListingPool::Withdraw(Job& job) {
  const auto at = std::find(queue_.begin(), queue_.end(), &job);
  if (at != queue_.end()) queue_.erase(at);
}

}  // namespace orvane
