// The server's helper pool: shared runs do every task once whoever calls, failures come
// back to the caller, and neither Stop nor the pool's end waits for posted work that is
// stuck; posted work never takes every thread.
#include "fsops/helper_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// A gate posted work waits at until the test opens it; shared so that work still
// waiting when the test ends finds it alive.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
  void Wait() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  bool WaitFor(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return waiting >= count; });
  }
};

TEST(HelperPoolTest, EveryTaskOfConcurrentSharedRunsRunsOnce) {
  HelperPool pool;
  std::vector<std::thread> callers;
  std::vector<std::vector<std::atomic<int>>> runs(4);
  for (auto& counts : runs) counts = std::vector<std::atomic<int>>(5000);
  for (std::size_t c = 0; c < runs.size(); ++c) {
    callers.emplace_back([&, c] {
      pool.Share(runs[c].size(), [&](std::size_t i) { ++runs[c][i]; }, c % 2 == 0);
    });
  }
  for (auto& caller : callers) caller.join();
  for (const auto& counts : runs) {
    for (const auto& count : counts) ASSERT_EQ(count.load(), 1);
  }
}

TEST(HelperPoolTest, AFailingTaskIsRethrownOnceAllEnded) {
  HelperPool pool;
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.Share(
                   500,
                   [&](std::size_t i) {
                     ++ran;
                     if (i == 7) throw std::runtime_error("task");
                   },
                   true),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 500);
}

TEST(HelperPoolTest, StuckPostedWorkLeavesThreadsForSharedRunsAndIsNeverWaitedFor) {
  auto gate = std::make_shared<Gate>();
  const auto start = std::chrono::steady_clock::now();
  {
    HelperPool pool;
    const HelperPool::Handle handle = pool.handle();
    for (std::size_t i = 0; i < HelperPool::kThreads + 5; ++i) {
      ASSERT_TRUE(handle.Post([gate] { gate->Wait(); }));
    }
    ASSERT_TRUE(gate->WaitFor(static_cast<int>(HelperPool::kPostedLimit)));
    std::this_thread::sleep_for(50ms);
    {
      std::lock_guard lock(gate->mutex);
      EXPECT_EQ(gate->waiting, static_cast<int>(HelperPool::kPostedLimit));
    }
    // A wide run still finds helpers.
    std::mutex mutex;
    std::set<std::thread::id> threads;
    pool.Share(64, [&](std::size_t) {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      std::this_thread::sleep_for(1ms);
    }, true);
    EXPECT_GT(threads.size(), 1u);
    pool.Stop();
    EXPECT_FALSE(handle.Post([] {}));
  }  // the pool ends with its posted work stuck
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  gate->Open();  // the stuck work returns after the pool is gone, and finds nothing freed
  std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace orvane::testing
