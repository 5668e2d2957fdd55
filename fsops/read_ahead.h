// Read-ahead of subdirectories. While the backup server reads the reply to a
// ListDir "DIR/*" and asks for the next directory, a small fixed pool of I/O threads
// (one ReadAheadPool per server, at a lower CPU priority) warms the subdirectories
// that reply named: each is opened by its path as ListDir opens it but never through
// a link in its own name (O_NOFOLLOW), its entries are read and each is examined with
// lstat, so the ListDir that follows finds them in the kernel's caches. The subdirectories a warm finds are warmed in turn, in the order
// a depth-first walk asks for them. Nothing is kept but the work itself: every reply
// is computed afresh, and no reply byte depends on whether a directory was warmed.
//
// Each connection has its ReadAheadQueue, used from that connection's thread only. It
// queues at most kQueueLimit directories (to warm or being warmed) and hands out at
// most kAheadLimit ahead of the backup server (warmed and not asked for yet included);
// all of it is dropped when the backup server lists a directory outside what was
// handed out and the directories it came from, unless another connection's queue
// reads ahead there (several connections walking one tree take turns in its
// subtrees: what each has queued is still ahead of the walk), and when the
// connection ends (the destructor returns once no warm of it is running). Under roots a warm resolves the
// path as ListDir does, so it reads nothing the connection could not list; it holds
// one descriptor at a time.
// The read-ahead runs only while the disk is in play: a listing that took longer than
// a cached one can (WaitedOnDisk) and that read blocks from the disk (the thread's
// block input count grew) turns it on for the connection; a long run of warms that
// never had to wait turns it off. A listing that only looked slow, on a busy host,
// reads nothing from the disk. While it is off a listing costs two clock reads, and
// one look at the thread's counts when it took long.
// It also stands aside while as many connections walk a cold tree at once as the
// host has CPUs (two at least): their own listings then keep the host busy, and
// warming ahead of them only adds work. A connection walks while it is among those
// that listed in the pool's last few listings.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fsops/worker_threads.h"

namespace orvane {

class Roots;

// The warm-cache rule: whether a listing of `entries` directory entries that took
// `elapsed` may have waited on the disk. On a cached tree a listing costs a few
// microseconds per entry; a single read from the disk costs far more than the margin.
bool WaitedOnDisk(std::chrono::nanoseconds elapsed, std::size_t entries);

class ReadAheadPool {
 public:
  static constexpr std::size_t kDefaultThreads = 12;
  // Directories a connection may have queued (to warm or being warmed), and how many
  // it may have handed out ahead of the backup server in all, warmed ones included.
  static constexpr std::size_t kQueueLimit = 64;
  static constexpr std::size_t kAheadLimit = 256;

  // Listings of the pool's lines within which a line that listed counts as walking.
  static constexpr std::uint64_t kWalkingWindow = 8;

  // The number of connections walking at once that makes the read-ahead stand aside
  // by default: the CPUs this process may run on, two at least.
  static std::size_t DefaultWalkerLimit();

  // only_when_cold false runs the read-ahead after every listing, cached or not (tests).
  explicit ReadAheadPool(std::size_t threads = kDefaultThreads, bool only_when_cold = true,
                         std::size_t walker_limit = DefaultWalkerLimit());
  ~ReadAheadPool();  // Stop
  ReadAheadPool(const ReadAheadPool&) = delete;
  ReadAheadPool& operator=(const ReadAheadPool&) = delete;

  std::size_t threads() const { return workers_.size(); }

  // Ends and joins the workers. Every queue must have ended before.
  void Stop();

  // For tests: jobs running now; Hold(true) keeps workers from starting new ones;
  // WaitUntilIdle returns once no job runs and none is ready to start; a warm hook,
  // set before any queue exists, is called on the worker before each warm opens
  // anything, with the listed directory and the name about to be opened.
  std::size_t Busy();
  void Hold(bool held);
  void WaitUntilIdle();
  using WarmHook = std::function<void(std::string_view dir, std::string_view name)>;
  void SetWarmHook(WarmHook hook) { warm_hook_ = std::move(hook); }

  struct Line;

 private:
  friend class ReadAheadQueue;
  struct Job;

  void Serve();
  bool Select(Line& line, Job& job);
  // Takes the job's outcome into its line; returns the number of jobs it made ready.
  std::size_t Finish(Line& line, Job& job);
  // With the mutex held: queues the line if it has a job, and wakes `wake` workers.
  void MakeReady(Line& line, std::size_t wake);
  void Name(Job& job);
  void Warm(Job& job);
  // With the mutex held: whether a line other than `asking` reads ahead in dir or in
  // parent, the directory that names it.
  bool Covered(const Line& asking, std::string_view parent, std::string_view dir);
  // With the mutex held: whether walker_limit_ connections walk a cold tree now.
  bool ManyWalking() const;

  const bool only_when_cold_;
  const std::size_t walker_limit_;
  std::uint64_t listings_ = 0;  // listings of the pool's lines so far
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  std::deque<Line*> ready_;  // lines that may have a job to hand out
  std::vector<Line*> lines_;  // every line of a live queue
  std::size_t busy_ = 0;
  int watchers_ = 0;  // threads waiting on finished_
  bool held_ = false;
  bool stopping_ = false;
  WarmHook warm_hook_;
  WorkerThreads workers_;  // last: its threads end before the rest goes
};

class ReadAheadQueue {
 public:
  // A null pool makes a queue that does nothing (read-ahead off).
  ReadAheadQueue(ReadAheadPool* pool, const Roots& roots);
  ~ReadAheadQueue();
  ReadAheadQueue(const ReadAheadQueue&) = delete;
  ReadAheadQueue& operator=(const ReadAheadQueue&) = delete;

  // Called before ListDir lists dir (the directory part of "DIR/*" as requested,
  // with its trailing '/'): drops everything when dir lies outside what was queued.
  void Requested(std::string_view dir);

  // Called after the listing of dir: how long it took, its records, and the
  // subdirectories it named (directory bit set, link bit clear, "." and ".." left
  // out) with the first and last of their reported names.
  void Listed(std::string_view dir, std::chrono::nanoseconds elapsed, std::size_t records,
              std::size_t subdirectories, std::string_view first, std::string_view last);

  // For tests: directories queued now (to warm or being warmed), and handed out in
  // all (warmed ones too).
  std::size_t Queued();
  std::size_t HandedOut();

 private:
  void Engage();
  bool ReadFromDisk();

  ReadAheadPool* pool_;
  long read_blocks_ = -1;  // the thread's block input count at the last look
  const Roots& roots_;
  std::unique_ptr<ReadAheadPool::Line> line_;  // taken at the first listing that engages
};

// What one ListDir tells the read-ahead. Inactive (every call returns at once) without
// a queue and for any payload but "DIR/*" with a directory part free of 0x00 bytes.
class ListingWatch {
 public:
  ListingWatch(ReadAheadQueue* queue, std::string_view payload);
  ListingWatch(const ListingWatch&) = delete;
  ListingWatch& operator=(const ListingWatch&) = delete;

  // One record of the reply.
  void Saw(std::string_view name, std::uint32_t attr) {
    if (queue_ != nullptr) Count(name, attr);
  }
  // The listing is complete.
  void Done();

 private:
  void Count(std::string_view name, std::uint32_t attr);

  ReadAheadQueue* queue_ = nullptr;
  std::string_view dir_;
  std::chrono::steady_clock::time_point start_;
  std::size_t records_ = 0;
  std::size_t subdirectories_ = 0;
  std::string first_;
  std::string last_;
};

}  // namespace orvane
