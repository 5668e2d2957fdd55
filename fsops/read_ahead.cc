// A connection's read-ahead state is a line: the directories it listed whose
// subdirectories are still to warm (frontiers, newest last), and the subdirectories
// handed out from them (items). A frontier keeps its directory's path and the span of
// subdirectory positions, in listing order, not handed out yet; a worker names a few
// positions at a time by reading the directory again (it was just listed, so that read
// is served from the cache) and other workers warm the named items. Frontiers are
// served newest first and each from the end the backup server is seen to start from,
// which is the order of a depth-first walk; a request for a child of an older frontier
// means the newer ones are finished, and they go. Every piece of a line is guarded by
// the pool's mutex, except the two atomics the connection's thread and a running warm
// read without it.
#include "fsops/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fsops/roots.h"
#include "protocol/attributes.h"
#include "protocol/unique_fd.h"

namespace orvane {

namespace {

using Clock = std::chrono::steady_clock;

// The warm-cache rule's margins (see bench/README.md for the measurements behind them).
constexpr auto kColdBase = std::chrono::microseconds(50);
constexpr auto kColdPerEntry = std::chrono::microseconds(5);
// Listed directories a line remembers.
constexpr std::size_t kFrontierLimit = 64;
// Positions one reading of a frontier names.
constexpr std::size_t kNameBatch = 8;
// Warms in a row that found their directory cached before the read-ahead stops.
constexpr unsigned kCachedLimit = 16;
// Entries one warm examines at most; a larger directory is left to its listing.
constexpr std::size_t kWarmEntryLimit = 65536;
// How often a warm looks whether its line was dropped.
constexpr std::size_t kDropCheckEvery = 32;
constexpr std::size_t kReadSize = 32 * 1024;
constexpr std::size_t kLinkRoom = 2048;

bool IsDotName(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The requested directory split into the directory that names it and its name:
// "A/b/" gives "A/" and "b"; false when it has no such parent part.
bool SplitChild(std::string_view dir, std::string_view& parent, std::string_view& name) {
  if (dir.size() < 2 || dir.back() != '/') return false;
  const std::string_view inner = dir.substr(0, dir.size() - 1);
  const auto slash = inner.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == inner.size()) return false;
  parent = inner.substr(0, slash + 1);
  name = inner.substr(slash + 1);
  return true;
}

struct Frontier {
  std::uint64_t serial = 0;
  std::string dir;  // as requested, with its trailing '/'
  std::uint32_t count = 0;
  std::uint32_t low = 0;  // positions [low, high) are not handed out yet
  std::uint32_t high = 0;
  std::string first, last;  // reported names of the first and last subdirectory
  bool visited = false;     // the backup server has asked for one of its children
};

struct Item {
  enum class State { kNaming, kWaiting, kWarming, kWarmed };
  std::uint64_t id = 0;
  std::uint64_t frontier = 0;  // its frontier's serial
  std::uint32_t position = 0;
  State state = State::kNaming;
  bool asked = false;  // asked for or dropped while running: it goes when it ends
  std::string parent;  // the frontier's directory
  std::string name;    // the entry's own name, once named
};

}  // namespace

bool WaitedOnDisk(std::chrono::nanoseconds elapsed, std::size_t entries) {
  return elapsed > kColdBase + kColdPerEntry * static_cast<std::int64_t>(entries);
}

struct ReadAheadPool::Line {
  explicit Line(const Roots& r) : roots(r) {}
  const Roots& roots;
  std::atomic<bool> engaged{false};
  std::atomic<std::uint64_t> generation{0};  // bumped by every drop
  bool closing = false;
  bool ready = false;  // in the pool's ready list
  int running = 0;
  unsigned cached_warms = 0;
  bool reverse = true;  // the backup server takes a directory's children last first
  std::uint64_t next_serial = 1;
  std::uint64_t next_id = 1;
  std::vector<Frontier> frontiers;  // oldest first
  std::vector<Item> items;          // at most kQueueLimit

  void Drop() {
    frontiers.clear();
    items.clear();
    generation.fetch_add(1, std::memory_order_relaxed);
  }
  Frontier* FindFrontier(std::uint64_t serial) {
    for (auto& f : frontiers) {
      if (f.serial == serial) return &f;
    }
    return nullptr;
  }
  Item* FindItem(std::uint64_t id) {
    for (auto& item : items) {
      if (item.id == id) return &item;
    }
    return nullptr;
  }
  // Removes the items selected, except running ones, which only learn that they go.
  template <typename Selected>
  void RemoveItems(Selected selected) {
    std::erase_if(items, [&](Item& item) {
      if (!selected(item)) return false;
      if (item.state == Item::State::kNaming || item.state == Item::State::kWarming) {
        item.asked = true;
        return false;
      }
      return true;
    });
  }
  // Forgets the frontiers after index `keep` and their items.
  void PopAbove(std::size_t keep) {
    while (frontiers.size() > keep + 1) {
      const std::uint64_t serial = frontiers.back().serial;
      frontiers.pop_back();
      RemoveItems([&](const Item& item) { return item.frontier == serial; });
    }
  }
  bool HasJob() const {
    if (closing) return false;
    for (const auto& item : items) {
      if (item.state == Item::State::kWaiting) return true;
    }
    if (items.size() >= kQueueLimit) return false;
    return std::any_of(frontiers.begin(), frontiers.end(),
                       [](const Frontier& f) { return f.low < f.high; });
  }
};

// One worker's job; the worker keeps it, and the capacity of its strings, from one
// job to the next.
struct ReadAheadPool::Job {
  enum class Kind { kName, kWarm } kind = Kind::kName;
  Line* line = nullptr;
  std::uint64_t generation = 0;
  std::unique_ptr<char[]> area;  // the worker's directory read area
  // kName: the frontier's directory, its positions [first_position, end_position)
  // and, by position - first_position, the items to name and the names found.
  std::string dir;
  std::uint32_t first_position = 0;
  std::uint32_t end_position = 0;
  std::vector<std::uint64_t> ids;
  std::vector<std::string> names;
  // kWarm: the item and where it is; whether the warm ran to its end and waited.
  std::uint64_t id = 0;
  std::string parent;
  std::string name;
  bool completed = false;
  bool cold = false;
};

ReadAheadPool::ReadAheadPool(std::size_t threads, bool only_when_cold)
    : only_when_cold_(only_when_cold) {
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Serve(); });
  } catch (...) {
    Stop();
    throw;
  }
}

ReadAheadPool::~ReadAheadPool() { Stop(); }

void ReadAheadPool::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

std::size_t ReadAheadPool::Busy() {
  std::lock_guard lock(mutex_);
  return busy_;
}

void ReadAheadPool::WaitUntilIdle() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return busy_ == 0 && (ready_.empty() || held_ || stopping_); });
}

void ReadAheadPool::Hold(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  work_.notify_all();
}

void ReadAheadPool::MakeReady(Line& line) {
  if (line.ready || !line.HasJob()) return;
  line.ready = true;
  ready_.push_back(&line);
  work_.notify_one();
}

// Picks the line's most urgent job: naming positions of the newest frontier that has
// some left, unless an item at least as new waits to be warmed.
bool ReadAheadPool::Select(Line& line, Job& job) {
  Item* best = nullptr;
  for (auto& item : line.items) {
    if (item.state != Item::State::kWaiting) continue;
    if (best == nullptr || item.frontier > best->frontier ||
        (item.frontier == best->frontier && item.id < best->id)) {
      best = &item;
    }
  }
  Frontier* top = nullptr;
  for (auto it = line.frontiers.rbegin(); it != line.frontiers.rend(); ++it) {
    if (it->low < it->high) {
      top = &*it;
      break;
    }
  }
  const std::size_t room = ReadAheadPool::kQueueLimit - std::min(line.items.size(), kQueueLimit);
  if (top != nullptr && room > 0 && (best == nullptr || top->serial > best->frontier)) {
    const std::uint32_t take =
        static_cast<std::uint32_t>(std::min({kNameBatch, room, std::size_t{top->high - top->low}}));
    job.kind = Job::Kind::kName;
    job.dir = top->dir;
    if (line.reverse) {
      job.first_position = top->high - take;
      top->high -= take;
    } else {
      job.first_position = top->low;
      top->low += take;
    }
    job.end_position = job.first_position + take;
    job.ids.assign(take, 0);
    // The nearest position gets the lowest id, so it is warmed first.
    for (std::uint32_t k = 0; k < take; ++k) {
      const std::uint32_t position = line.reverse ? job.end_position - 1 - k : job.first_position + k;
      Item item;
      item.id = line.next_id++;
      item.frontier = top->serial;
      item.position = position;
      item.parent = top->dir;
      job.ids[position - job.first_position] = item.id;
      line.items.push_back(std::move(item));
    }
  } else if (best != nullptr) {
    job.kind = Job::Kind::kWarm;
    best->state = Item::State::kWarming;
    job.id = best->id;
    job.parent = best->parent;
    job.name = best->name;
    job.completed = false;
    job.cold = false;
  } else {
    return false;
  }
  job.line = &line;
  job.generation = line.generation.load(std::memory_order_relaxed);
  return true;
}

void ReadAheadPool::Serve() {
  Job job;
  job.area = std::make_unique_for_overwrite<char[]>(kReadSize);
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || (!held_ && !ready_.empty()); });
    if (stopping_) return;
    Line& line = *ready_.front();
    ready_.pop_front();
    line.ready = false;
    if (!Select(line, job)) {
      finished_.notify_all();  // the ready list may have just run empty
      continue;
    }
    ++line.running;
    ++busy_;
    MakeReady(line);  // other workers may take its next job meanwhile
    lock.unlock();
    try {
      if (job.kind == Job::Kind::kName) {
        Name(job);
      } else {
        Warm(job);
      }
    } catch (...) {
      // Out of memory for a name: the job ends unfinished; nothing depends on it.
    }
    lock.lock();
    Finish(line, job);
    --busy_;
    --line.running;
    MakeReady(line);
    finished_.notify_all();
  }
}

// Reads the frontier's directory again and finds the names at the job's positions.
void ReadAheadPool::Name(Job& job) {
  const std::uint32_t count = job.end_position - job.first_position;
  job.names.resize(count);
  for (auto& name : job.names) name.clear();
  OpenedDir dir;
  if (job.line->roots.OpenListing(job.dir, dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK) != 0) return;
  std::uint32_t position = 0;
  for (;;) {
    const ssize_t n = ::getdents64(dir.fd.get(), job.area.get(), kReadSize);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* record = reinterpret_cast<const dirent64*>(job.area.get() + at);
      at += record->d_reclen;
      if (IsDotName(record->d_name)) continue;
      bool is_dir = record->d_type == DT_DIR;
      if (record->d_type == DT_UNKNOWN) {
        struct stat st;
        is_dir = ::fstatat(dir.fd.get(), record->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(st.st_mode);
      }
      if (!is_dir) continue;
      if (position >= job.first_position) job.names[position - job.first_position] = record->d_name;
      if (++position >= job.end_position) return;
    }
  }
}

// Opens dir/name beneath the directory resolved as ListDir resolves it, never through
// a link, reads its entries and examines each; only the directory read is held open.
void ReadAheadPool::Warm(Job& job) {
  Line& line = *job.line;
  if (warm_hook_) warm_hook_(job.parent, job.name);
  if (line.generation.load(std::memory_order_relaxed) != job.generation) return;
  const auto start = Clock::now();
  UniqueFd held;
  {
    OpenedDir parent;
    if (line.roots.OpenListing(job.parent, parent, O_PATH | O_DIRECTORY) != 0) return;
    held.reset(::openat(parent.fd.get(), job.name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }
  if (!held) return;
  char link[kLinkRoom];
  std::size_t entries = 0;
  for (;;) {
    const ssize_t n = ::getdents64(held.get(), job.area.get(), kReadSize);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* record = reinterpret_cast<const dirent64*>(job.area.get() + at);
      at += record->d_reclen;
      if (++entries % kDropCheckEvery == 0 &&
          line.generation.load(std::memory_order_relaxed) != job.generation) {
        return;
      }
      if (IsDotName(record->d_name)) continue;
      struct stat st;
      if (::fstatat(held.get(), record->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // The target of a long link lies in a block of its own; reading it follows nothing.
      if (S_ISLNK(st.st_mode)) (void)!::readlinkat(held.get(), record->d_name, link, sizeof link);
    }
    if (entries >= kWarmEntryLimit) break;
  }
  job.cold = WaitedOnDisk(Clock::now() - start, entries);
  job.completed = true;
}

void ReadAheadPool::Finish(Line& line, Job& job) {
  const bool current = line.generation.load(std::memory_order_relaxed) == job.generation;
  if (job.kind == Job::Kind::kName) {
    for (std::size_t k = 0; k < job.ids.size(); ++k) {
      Item* item = line.FindItem(job.ids[k]);
      if (item == nullptr) continue;
      const std::string& name = job.names[k];
      // A name holding '\' is reported as another name, which is what will be asked for.
      if (!current || item->asked || name.empty() || name.find('\\') != std::string::npos) {
        line.items.erase(line.items.begin() + (item - line.items.data()));
        continue;
      }
      item->name = name;
      item->state = Item::State::kWaiting;
    }
    return;
  }
  Item* item = line.FindItem(job.id);
  if (item != nullptr) {
    if (item->asked || !current) {
      line.items.erase(line.items.begin() + (item - line.items.data()));
    } else {
      item->state = Item::State::kWarmed;
    }
  }
  if (!only_when_cold_ || !job.completed || !current) return;
  if (job.cold) {
    line.cached_warms = 0;
  } else if (++line.cached_warms >= kCachedLimit) {
    // The tree is in the cache: warming it only doubles the work.
    line.engaged.store(false, std::memory_order_relaxed);
    line.Drop();
  }
}

using Line = ReadAheadPool::Line;

ReadAheadQueue::ReadAheadQueue(ReadAheadPool* pool, const Roots& roots)
    : pool_(pool != nullptr && pool->threads() > 0 ? pool : nullptr), roots_(roots) {}

ReadAheadQueue::~ReadAheadQueue() {
  if (!line_) return;
  std::unique_lock lock(pool_->mutex_);
  line_->closing = true;
  line_->Drop();
  if (line_->ready) {
    std::erase(pool_->ready_, line_.get());
    line_->ready = false;
  }
  pool_->finished_.wait(lock, [&] { return line_->running == 0; });
}

std::size_t ReadAheadQueue::Queued() {
  if (!line_) return 0;
  std::lock_guard lock(pool_->mutex_);
  return line_->items.size();
}

void ReadAheadQueue::Engage() {
  if (!line_) line_ = std::make_unique<Line>(roots_);
  line_->engaged.store(true, std::memory_order_relaxed);
}

void ReadAheadQueue::Requested(std::string_view dir) {
  if (!line_ || !line_->engaged.load(std::memory_order_relaxed)) return;
  Line& line = *line_;
  std::lock_guard lock(pool_->mutex_);
  std::string_view parent, name;
  if (SplitChild(dir, parent, name)) {
    for (std::size_t f = line.frontiers.size(); f-- > 0;) {
      Frontier& frontier = line.frontiers[f];
      if (frontier.dir != parent) continue;
      if (!frontier.visited && frontier.first != frontier.last) {
        if (name == frontier.last) line.reverse = true;
        if (name == frontier.first) line.reverse = false;
      }
      frontier.visited = true;
      const std::uint64_t serial = frontier.serial;
      line.PopAbove(f);
      const Item* hit = nullptr;
      for (const auto& item : line.items) {
        if (item.frontier == serial && item.name == name) hit = &item;
      }
      if (hit != nullptr) {
        // The backup server is past the items before this one and lists this one itself.
        const std::uint32_t at = hit->position;
        const bool reverse = line.reverse;
        line.RemoveItems([&](const Item& item) {
          return item.frontier == serial &&
                 (item.position == at || (reverse ? item.position > at : item.position < at));
        });
        return;
      }
      // Asked for before any worker reached it, as the first child of a directory just
      // listed mostly is: the listing itself warms it.
      Frontier& asked = line.frontiers[f];
      if (line.reverse && asked.high == asked.count && asked.high > asked.low && name == asked.last) {
        --asked.high;
      } else if (!line.reverse && asked.low == 0 && asked.high > asked.low && name == asked.first) {
        ++asked.low;
      }
      return;
    }
  }
  for (const auto& frontier : line.frontiers) {
    if (frontier.dir == dir) return;  // listed again
  }
  line.Drop();  // the backup server went elsewhere
}

void ReadAheadQueue::Listed(std::string_view dir, std::chrono::nanoseconds elapsed,
                            std::size_t records, std::size_t subdirectories,
                            std::string_view first, std::string_view last) {
  if (pool_ == nullptr) return;
  const bool cold = !pool_->only_when_cold_ || WaitedOnDisk(elapsed, records);
  if (cold) Engage();
  if (!line_ || !line_->engaged.load(std::memory_order_relaxed)) return;
  Line& line = *line_;
  std::lock_guard lock(pool_->mutex_);
  if (cold) line.cached_warms = 0;
  if (subdirectories == 0 || line.closing) return;
  for (std::size_t f = 0; f < line.frontiers.size(); ++f) {
    if (line.frontiers[f].dir == dir) {
      // Listed again: it starts over as the newest.
      line.RemoveItems([&](const Item& item) { return item.frontier == line.frontiers[f].serial; });
      line.frontiers.erase(line.frontiers.begin() + static_cast<std::ptrdiff_t>(f));
      break;
    }
  }
  if (line.frontiers.size() >= kFrontierLimit) {
    auto oldest = std::find_if(line.frontiers.begin(), line.frontiers.end(),
                               [](const Frontier& f) { return f.low == f.high; });
    if (oldest == line.frontiers.end()) oldest = line.frontiers.begin();
    const std::uint64_t serial = oldest->serial;
    line.frontiers.erase(oldest);
    line.RemoveItems([&](const Item& item) { return item.frontier == serial; });
  }
  Frontier frontier;
  frontier.serial = line.next_serial++;
  frontier.dir.assign(dir);
  frontier.count = static_cast<std::uint32_t>(std::min<std::size_t>(subdirectories, UINT32_MAX));
  frontier.high = frontier.count;
  frontier.first.assign(first);
  frontier.last.assign(last);
  line.frontiers.push_back(std::move(frontier));
  pool_->MakeReady(line);
}

ListingWatch::ListingWatch(ReadAheadQueue* queue, std::string_view payload) {
  if (queue == nullptr) return;
  const auto slash = payload.rfind('/');
  if (slash == std::string_view::npos || payload.substr(slash + 1) != "*") return;
  dir_ = payload.substr(0, slash + 1);
  if (dir_.find('\0') != std::string_view::npos) return;
  queue_ = queue;
  queue_->Requested(dir_);
  start_ = Clock::now();
}

void ListingWatch::Count(std::string_view name, std::uint32_t attr) {
  ++records_;
  if ((attr & (AttrDirectory | AttrSymLink)) != AttrDirectory || name == "." || name == "..") return;
  if (subdirectories_++ == 0) first_.assign(name);
  last_.assign(name);
}

void ListingWatch::Done() {
  if (queue_ == nullptr) return;
  queue_->Listed(dir_, Clock::now() - start_, records_, subdirectories_, first_, last_);
}

}  // namespace orvane
