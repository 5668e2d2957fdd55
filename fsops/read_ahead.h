// Read-ahead of subdirectories: while the backup server reads a "DIR/*" reply, the
// helper threads read the subdirectories it named, in walk order, so the next listings
// find them cached. No reply depends on it, and no connection's end waits for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fsops/helper_pool.h"
#include "fsops/spare_cpu.h"
#include "fsops/wait_sense.h"

namespace orvane {

// What every connection's read-ahead shares: the pool, how waiting is sensed and
// whether the host's CPUs have time to spare. Any thread may use it.
class ReadAhead {
 public:
  // read_ahead false: listings are still watched (a large one that waits is shared
  // wide), but nothing is read ahead.
  ReadAhead(HelperPool& pool, bool read_ahead, WaitSense sense = {});

 private:
  friend class ReadAheadQueue;
  HelperPool* pool_;
  bool read_ahead_;
  WaitSense sense_;
  std::shared_ptr<SpareCpu> spare_;  // with the read-ahead on; shared with the connections' work
};

// One connection's read-ahead, used from that connection's thread only. It starts
// when the connection's listings were blocked long enough to have waited on storage
// (Waited); it stops after a short run of sampled read-aheads that did not wait, or a
// long one once a sample waited (its own reads decide, not the listings, which contend
// with it for the same directories once it runs). While it runs it starts new work
// only when the host's CPUs had time to spare (SpareCpu). A
// subdirectory is opened beneath its open parent, never through a link, on another
// device than the parent (a mount not listed by the backup server) or at an
// automount point, so under roots it reads nothing the connection could not list.
// At the connection's end work not started is dropped and work blocked in the file
// system is abandoned: it owns what it holds and closes it when its call returns.
class ReadAheadQueue {
 public:
  // Directories read ahead at once for one connection.
  static constexpr std::size_t kInFlight = 12;

  // A null service makes a queue that does nothing.
  explicit ReadAheadQueue(ReadAhead* service);
  ~ReadAheadQueue();
  ReadAheadQueue(const ReadAheadQueue&) = delete;
  ReadAheadQueue& operator=(const ReadAheadQueue&) = delete;

  // Before ListDir lists dir (the directory part of "DIR/*" with its trailing '/').
  void Requested(std::string_view dir);
  // After the listing of dir: how long it took, its entries, the directory it read
  // (or -1) and, in subdirectories(), the subdirectories it named in order.
  void Listed(std::string_view dir, std::chrono::nanoseconds wall, std::size_t entries, int dir_fd);
  std::vector<std::string>& subdirectories() { return subdirectories_; }

  // Runs work and says whether it waited on storage.
  bool WaitedDuring(const std::function<void()>& work);
  // The listing under way shared examinations with the helpers for wall, waiting for
  // them part of it (which is no wait on storage); waited: its examinations were seen
  // to wait on storage.
  void Shared(std::chrono::nanoseconds wall, bool waited);
  WaitSense::Clock::time_point Now() const;
  bool active() const { return service_ != nullptr; }

  struct Line;

 private:
  bool ReadProbe(ThreadTimes& out);
  // Whether the listings since the last reading waited on storage.
  bool ListingsWaited();
  void ListedOn(std::string_view dir, bool waited, int dir_fd);

  static constexpr std::size_t kKeptNames = 64;

  ReadAhead* service_;
  std::unique_ptr<WaitProbe> probe_;
  bool probe_opened_ = false;
  ThreadTimes last_reading_{};
  std::chrono::nanoseconds listing_wall_{0};  // listings since last_reading_
  std::chrono::nanoseconds shared_wall_{0};   // of the listing under way
  bool shared_waited_ = false;
  std::vector<std::string> subdirectories_;
  std::shared_ptr<Line> line_;  // shared with the work it posted
};

// What one ListDir tells the read-ahead. Inactive without a queue and for any payload
// but "DIR/*" with a directory part free of 0x00 bytes.
class ListingWatch {
 public:
  ListingWatch(ReadAheadQueue* queue, std::string_view payload);
  ListingWatch(const ListingWatch&) = delete;
  ListingWatch& operator=(const ListingWatch&) = delete;

  // One record of the reply.
  void Saw(std::string_view name, std::uint32_t attr) {
    if (queue_ != nullptr) Count(name, attr);
  }
  // The listing is complete; dir_fd is the directory it read, or -1.
  void Done(int dir_fd);

 private:
  void Count(std::string_view name, std::uint32_t attr);

  ReadAheadQueue* queue_ = nullptr;
  std::string_view dir_;
  WaitSense::Clock::time_point start_;
  std::size_t records_ = 0;
};

}  // namespace orvane
