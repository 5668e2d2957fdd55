// A shared job is a counted range of tasks claimed one at a time through an atomic
// index; it lives on its caller's stack, and the caller waits until no thread holds it.
// The threads are detached on purpose: each holds the pool's state by shared ownership,
// so a thread that returns from a long call after the server is gone finds that state
// still alive, sees that the pool stopped and ends.
#include "fsops/helper_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace orvane {

namespace {

struct SharedJob {
  const std::function<void(std::size_t)>* task = nullptr;
  std::size_t count = 0;
  std::size_t helpers_limit = 0;
  std::atomic<std::size_t> next{0};
  std::size_t holders = 0;  // threads inside the job; guarded by the pool mutex
  std::condition_variable released;
  std::exception_ptr failure;  // guarded by the pool mutex

  bool Open() const { return next.load(std::memory_order_relaxed) < count; }
};

// Runs unclaimed tasks of job until none is left; failures are kept, not thrown.
void Work(SharedJob& job, std::mutex& mutex) {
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

struct HelperPool::State {
  std::mutex mutex;
  std::condition_variable work;
  std::deque<SharedJob*> shared;
  std::deque<std::function<void()>> posted;
  std::size_t running_posted = 0;
  bool stopping = false;

  // With the mutex held: a shared job this thread may help with.
  SharedJob* Helpable() {
    for (SharedJob* job : shared) {
      if (job->holders < job->helpers_limit && job->Open()) return job;
    }
    return nullptr;
  }
  bool MayRunPosted() const { return !posted.empty() && running_posted < kPostedLimit; }
};

namespace {

void Serve(const std::shared_ptr<HelperPool::State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    SharedJob* job = nullptr;
    state->work.wait(lock, [&] {
      return state->stopping || (job = state->Helpable()) != nullptr || state->MayRunPosted();
    });
    if (state->stopping) return;
    if (job != nullptr) {
      ++job->holders;
      lock.unlock();
      Work(*job, state->mutex);
      lock.lock();
      if (--job->holders == 0) job->released.notify_all();
      continue;
    }
    std::function<void()> posted = std::move(state->posted.front());
    state->posted.pop_front();
    ++state->running_posted;
    lock.unlock();
    try {
      posted();
    } catch (...) {
      // Posted work is optional by contract: a failure of it changes no reply.
    }
    posted = nullptr;  // what the job owned goes before the lock is taken again
    lock.lock();
    --state->running_posted;
  }
}

std::size_t CpuHelpers() { return std::max(1u, std::thread::hardware_concurrency()) - 1; }

}  // namespace

HelperPool::HelperPool() : state_(std::make_shared<State>()) {
  try {
    for (std::size_t i = 0; i < kThreads; ++i) {
      std::thread([state = state_] { Serve(state); }).detach();
    }
  } catch (...) {
    Stop();
    throw;
  }
}

HelperPool::~HelperPool() { Stop(); }

void HelperPool::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->posted);
  }
  state_->work.notify_all();
}

HelperPool::Handle HelperPool::handle() const {
  Handle handle;
  handle.state_ = state_;
  return handle;
}

bool HelperPool::Handle::Post(std::function<void()> job) const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;
    state_->posted.push_back(std::move(job));
  }
  state_->work.notify_one();
  return true;
}

void HelperPool::Share(std::size_t count, const std::function<void(std::size_t)>& task, bool wide) {
  SharedJob job;
  job.task = &task;
  job.count = count;
  job.helpers_limit = wide ? kThreads : CpuHelpers();
  bool queued = false;
  if (count > 1 && job.helpers_limit > 0) {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopping) {
      state_->shared.push_back(&job);
      queued = true;
    }
  }
  if (queued) {
    if (wide) {
      state_->work.notify_all();
    } else {
      for (std::size_t i = 0; i < job.helpers_limit; ++i) state_->work.notify_one();
    }
  }
  Work(job, state_->mutex);
  std::unique_lock lock(state_->mutex);
  if (queued) std::erase(state_->shared, &job);
  job.released.wait(lock, [&] { return job.holders == 0; });
  if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace orvane
