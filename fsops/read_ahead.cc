// The pool's workers serve the lines (fsops/read_ahead_line.h) of every connection:
// a worker always takes the earliest place of a line not handed out, so the workers
// run ahead of the backup server in the order it will ask, and a warm that finds
// subdirectories makes its directory a frontier in turn. A request tells where the
// backup server is; whatever lies before that place was passed and goes.
// A frontier keeps its path and the span of positions not handed out; positions
// are named by reading the directory again (just read, so served from the cache),
// or straight away by the warm that made it.
#include "fsops/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fsops/read_ahead_line.h"
#include "fsops/roots.h"
#include "protocol/attributes.h"
#include "base/unique_fd.h"

namespace orvane {

namespace {

using Clock = std::chrono::steady_clock;

// The warm-cache rule's margins (see bench/README.md for the measurements behind them).
constexpr auto kColdBase = std::chrono::microseconds(50);
constexpr auto kColdPerEntry = std::chrono::microseconds(5);
// Positions named at a time, by a warm or by reading a frontier again.
constexpr std::size_t kNameBatch = 8;
// Warms in a row that read nothing from the disk, while the backup server's listings
// read nothing either, before the read-ahead stops. In a cold tree many warms find
// their blocks read already, along with a neighbour's: the run has to be long.
constexpr unsigned kCachedLimit = 1024;
// Entries one warm examines at most; a larger directory is left to its listing.
constexpr std::size_t kWarmEntryLimit = 65536;
// How often a warm looks whether its line was dropped.
constexpr std::size_t kDropCheckEvery = 32;
constexpr std::size_t kReadSize = 32 * 1024;
constexpr std::size_t kFullMargin = 2048;
// How much less CPU time the I/O threads get than a connection's thread on a busy host.
constexpr int kWarmNice = 10;

bool IsDotName(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The name a listing reports for an entry name: what follows its last '\'.
std::string_view ReportedAs(std::string_view name) {
  const auto cut = name.rfind('\\');
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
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

}  // namespace

using walk_order::Before;
using walk_order::Child;
using walk_order::IsPrefix;
using walk_order::PlaceView;
using Frontier = walk_order::Frontier;
using Item = walk_order::Item;
using Place = walk_order::Place;

bool WaitedOnDisk(std::chrono::nanoseconds elapsed, std::size_t entries) {
  return elapsed > kColdBase + kColdPerEntry * static_cast<std::int64_t>(entries);
}

// One worker's job; the worker keeps it, and the capacity of its strings, from one
// job to the next.
struct ReadAheadPool::Job {
  enum class Kind { kName, kWarm } kind = Kind::kName;
  Line* line = nullptr;
  std::uint64_t generation = 0;
  bool reverse = true;
  std::unique_ptr<char[]> area;  // the worker's directory read area
  // kName: the frontier's directory, its positions [first_position, end_position)
  // and, by position - first_position, the items to name and the names found.
  std::string dir;
  std::uint32_t first_position = 0;
  std::uint32_t end_position = 0;
  std::vector<std::uint64_t> ids;
  std::vector<std::string> names;
  // kWarm: the item and where it is; whether the warm ran to its end and whether it
  // waited on the disk; the subdirectories it found: their count, the reported names
  // of the first and last, and the own names of the nearest few in walk order (by
  // position modulo kNameBatch).
  std::uint64_t id = 0;
  std::string parent;
  std::string name;
  bool completed = false;
  bool waited = false;
  std::uint32_t subdirectories = 0;
  std::string first, last;
  std::vector<std::string> nearest;
  std::string path;
  long read_blocks = 0;  // the thread's block input count after its last warm
};

std::size_t ReadAheadPool::DefaultWalkerLimit() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int count = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  return std::max<std::size_t>(2, static_cast<std::size_t>(count));
}

ReadAheadPool::ReadAheadPool(std::size_t threads, bool only_when_cold, std::size_t walker_limit)
    : only_when_cold_(only_when_cold), walker_limit_(std::max<std::size_t>(1, walker_limit)) {
  workers_.Start(threads, [this] { Serve(); }, [this] {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    work_.notify_all();
  });
}

ReadAheadPool::~ReadAheadPool() { Stop(); }

void ReadAheadPool::Stop() { workers_.Stop(); }

std::size_t ReadAheadPool::Busy() {
  std::lock_guard lock(mutex_);
  return busy_;
}

void ReadAheadPool::WaitUntilIdle() {
  std::unique_lock lock(mutex_);
  ++watchers_;
  finished_.wait(lock, [&] { return busy_ == 0 && (ready_.empty() || held_ || stopping_); });
  --watchers_;
}

void ReadAheadPool::Hold(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  work_.notify_all();
}

void ReadAheadPool::MakeReady(Line& line, std::size_t wake) {
  if (!line.ready) {
    if (!line.HasJob()) return;
    line.ready = true;
    ready_.push_back(&line);
  }
  for (std::size_t i = 0; i < wake && i < workers_.size(); ++i) work_.notify_one();
}

// Picks the job for the earliest place not served yet: warming a named item, or
// naming the next few positions of a frontier.
bool ReadAheadPool::Select(Line& line, Job& job) {
  Item* waiting = line.EarliestWaiting();
  Frontier* frontier = line.Earliest();
  if (frontier != nullptr && waiting != nullptr &&
      Before(waiting->place, PlaceView(frontier->place, frontier->Nearest(line.reverse)), line.reverse)) {
    frontier = nullptr;
  }
  std::uint32_t take = 0;
  if (frontier != nullptr) {
    // Room for the nearest positions; making it may move the waiting item.
    const std::uint64_t waiting_id = waiting != nullptr ? waiting->id : 0;
    const std::size_t most = std::min(kNameBatch, std::size_t{frontier->high - frontier->low});
    while (take < most) {
      const std::uint32_t position = line.reverse ? frontier->high - 1 - take : frontier->low + take;
      if (!line.MakeRoom(PlaceView(frontier->place, position), take)) break;
      ++take;
    }
    waiting = waiting_id != 0 ? line.FindItem(waiting_id) : nullptr;
  }
  if (take > 0) {
    job.kind = Job::Kind::kName;
    job.dir = frontier->dir;
    job.first_position = line.reverse ? frontier->high - take : frontier->low;
    job.end_position = job.first_position + take;
    job.ids.assign(take, 0);
    for (std::uint32_t k = 0; k < take; ++k) {
      const std::uint32_t position = frontier->Nearest(line.reverse);
      frontier->Take(line.reverse);
      job.ids[position - job.first_position] = line.AddItem(*frontier, position).id;
    }
  } else if (waiting != nullptr) {
    job.kind = Job::Kind::kWarm;
    waiting->state = Item::State::kWarming;
    job.id = waiting->id;
    job.parent = waiting->parent;
    job.name = waiting->name;
    job.completed = false;
    job.waited = false;
  } else {
    return false;
  }
  job.line = &line;
  job.reverse = line.reverse;
  job.generation = line.generation.load(std::memory_order_relaxed);
  return true;
}

void ReadAheadPool::Serve() {
  // Warming is background work: a listing that has to run now goes first.
  (void)!::nice(kWarmNice);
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
      if (watchers_ > 0) finished_.notify_all();  // the ready list may have just run empty
      continue;
    }
    ++line.running;
    ++busy_;
    MakeReady(line, 0);  // other workers may take its next job meanwhile
    lock.unlock();
    try {
      if (job.kind == Job::Kind::kName) {
        Name(job);
      } else {
        Warm(job);
      }
    } catch (...) {
      // Out of memory for a name: the job ends unfinished; nothing depends on it.
      job.completed = false;
    }
    lock.lock();
    std::size_t jobs = 0;
    try {
      jobs = Finish(line, job);
    } catch (...) {
      // Out of memory for a frontier: the read-ahead goes without it.
    }
    --busy_;
    --line.running;
    // This worker takes one of the new jobs itself; others are woken for the rest.
    MakeReady(line, jobs > 0 ? jobs - 1 : 0);
    if (watchers_ > 0) finished_.notify_all();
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

// Opens dir/name as ListDir would open it, but never through a link in its own
// name, reads its entries and examines each (lstat), so that the listing that follows
// finds every entry's inode in the kernel's caches and makes none anew; only the
// directory read is held open. Its subdirectories are noted as a listing would report
// them.
void ReadAheadPool::Warm(Job& job) {
  Line& line = *job.line;
  if (warm_hook_) warm_hook_(job.parent, job.name);
  if (line.generation.load(std::memory_order_relaxed) != job.generation) return;
  job.path.assign(job.parent).append(job.name);
  OpenedDir opened;
  if (line.roots.OpenListing(job.path, opened, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK) != 0) {
    return;
  }
  const int dir = opened.fd.get();
  job.subdirectories = 0;
  job.nearest.resize(kNameBatch);
  for (auto& name : job.nearest) name.clear();
  std::size_t entries = 0;
  for (;;) {
    const ssize_t n = ::getdents64(dir, job.area.get(), kReadSize);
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
      if (::fstatat(dir, record->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
        continue;
      }
      const std::string_view reported = ReportedAs(record->d_name);
      if (job.subdirectories == 0) job.first.assign(reported);
      job.last.assign(reported);
      // Walking last first, the nearest are the last ones: keep the latest few.
      if (job.reverse || job.subdirectories < kNameBatch) {
        job.nearest[job.subdirectories % kNameBatch] = record->d_name;
      }
      ++job.subdirectories;
    }
    if (entries >= kWarmEntryLimit) return;
    // A read that came back well short of full was the last.
    if (static_cast<std::size_t>(n) + kFullMargin < kReadSize) break;
  }
  // Blocks read from the disk by this thread since its last warm: nothing else it does
  // reads any, so a count that grew means this warm did.
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  job.waited = usage.ru_inblock > job.read_blocks;
  job.read_blocks = usage.ru_inblock;
  job.completed = true;
}

std::size_t ReadAheadPool::Finish(Line& line, Job& job) {
  const bool current = line.generation.load(std::memory_order_relaxed) == job.generation;
  std::size_t jobs = 0;
  if (job.kind == Job::Kind::kName) {
    for (std::size_t k = 0; k < job.ids.size(); ++k) {
      Item* item = line.FindItem(job.ids[k]);
      if (item == nullptr) continue;
      const std::string& name = job.names[k];
      // A name holding '\' is reported as another name, which is what will be asked for.
      if (!current || item->gone || name.empty() || name.find('\\') != std::string::npos) {
        line.items.erase(line.items.begin() + (item - line.items.data()));
        continue;
      }
      item->name = name;
      item->state = Item::State::kWaiting;
      ++jobs;
    }
    return jobs;
  }
  Item* item = line.FindItem(job.id);
  if (item == nullptr) return 0;
  const Place place = item->place;
  if (!current || !job.completed || (item->gone && !item->asked)) {
    line.items.erase(line.items.begin() + (item - line.items.data()));
    return 0;
  }
  if (item->asked) {
    // Being listed now: its subdirectories are what the backup server asks for next.
    line.items.erase(line.items.begin() + (item - line.items.data()));
  } else {
    item->state = Item::State::kWarmed;
  }
  if (only_when_cold_) {
    if (job.waited) {
      line.cached_warms = 0;
    } else if (++line.cached_warms >= kCachedLimit) {
      // This part of the tree is in the cache: warming it only doubles the work.
      line.cached_warms = 0;
      line.engaged.store(false, std::memory_order_relaxed);
      line.Drop();
      return 0;
    }
  }
  if (job.subdirectories == 0) return 0;
  // Its subdirectories are next in the walk: a frontier, with the nearest named.
  Frontier* frontier = line.AddFrontier(job.parent + job.name + '/', place, job.subdirectories,
                                        job.first, job.last);
  if (frontier == nullptr) return 0;
  if (job.reverse != line.reverse) return 1;
  const std::uint32_t count = frontier->count;
  while (frontier->Open() && line.MakeRoom(PlaceView(frontier->place, frontier->Nearest(line.reverse)))) {
    const std::uint32_t position = frontier->Nearest(line.reverse);
    if (line.reverse ? count - position > kNameBatch : position >= kNameBatch) break;
    const std::string& name = job.nearest[position % kNameBatch];
    frontier->Take(line.reverse);
    if (name.empty() || name.find('\\') != std::string::npos) continue;
    Item& named = line.AddItem(*frontier, position);
    named.name = name;
    named.state = Item::State::kWaiting;
    ++jobs;
  }
  return frontier->Open() ? jobs + 1 : jobs;
}

using Line = ReadAheadPool::Line;

bool ReadAheadPool::ManyWalking() const {
  std::size_t walking = 0;
  for (const Line* line : lines_) {
    if (line->closing || !line->engaged.load(std::memory_order_relaxed) ||
        listings_ - line->last_listing >= kWalkingWindow) {
      continue;
    }
    if (++walking >= walker_limit_) return true;
  }
  return false;
}

bool ReadAheadPool::Covered(const Line& asking, std::string_view parent, std::string_view dir) {
  for (Line* line : lines_) {
    if (line == &asking || line->closing || !line->engaged.load(std::memory_order_relaxed)) continue;
    if ((!parent.empty() && line->FindFrontier(parent) != nullptr) || line->FindFrontier(dir) != nullptr) {
      return true;
    }
  }
  return false;
}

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
  std::erase(pool_->lines_, line_.get());
  ++pool_->watchers_;
  pool_->finished_.wait(lock, [&] { return line_->running == 0; });
  --pool_->watchers_;
}

std::size_t ReadAheadQueue::Queued() {
  if (!line_) return 0;
  std::lock_guard lock(pool_->mutex_);
  return line_->Queued();
}

std::size_t ReadAheadQueue::HandedOut() {
  if (!line_) return 0;
  std::lock_guard lock(pool_->mutex_);
  return line_->items.size();
}

void ReadAheadQueue::Engage() {
  if (!line_) line_ = std::make_unique<Line>(roots_);
  line_->engaged.store(true, std::memory_order_relaxed);
}

// This thread's block reads since the last look; the first look only sets the mark.
bool ReadAheadQueue::ReadFromDisk() {
  rusage usage{};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return false;
  const bool grew = read_blocks_ >= 0 && usage.ru_inblock > read_blocks_;
  read_blocks_ = usage.ru_inblock;
  return grew;
}

void ReadAheadQueue::Requested(std::string_view dir) {
  if (read_blocks_ < 0) ReadFromDisk();
  if (!line_ || !line_->engaged.load(std::memory_order_relaxed)) return;
  Line& line = *line_;
  std::lock_guard lock(pool_->mutex_);
  line.listing_dir.assign(dir);
  line.listing_place.clear();
  line.listing_covered = false;
  std::string_view parent, name;
  Frontier* frontier = SplitChild(dir, parent, name) ? line.FindFrontier(parent) : nullptr;
  if (frontier == nullptr) {
    if (const Frontier* again = line.FindFrontier(dir)) {
      line.listing_place = again->place;  // the first directory, listed again
      return;
    }
    if (pool_->Covered(line, parent, dir)) {
      // Another connection walks the same tree here: this line's work is still ahead.
      line.listing_covered = true;
      return;
    }
    line.Drop();  // the backup server went elsewhere
    return;
  }
  if (!frontier->visited && frontier->first != frontier->last) {
    // Its first request among several children shows which end it starts from.
    if (name == frontier->last) line.reverse = true;
    if (name == frontier->first) line.reverse = false;
  }
  frontier->visited = true;
  Place at;
  for (const auto& item : line.items) {
    if (item.name == name && item.parent == frontier->dir) at = item.place;
  }
  if (at.empty()) {
    // Warmed and forgotten to make room: the frontier its warm made knows the place.
    if (const Frontier* made = line.FindFrontier(dir)) at = made->place;
  }
  if (at.empty()) {
    // Not handed out yet, or still being named: the backup server is ahead of the
    // read-ahead here, at the nearest position it has not passed.
    std::uint32_t nearest = frontier->Open() ? frontier->Nearest(line.reverse) : 0;
    bool found = frontier->Open();
    for (const auto& item : line.items) {
      if (item.place.size() != frontier->place.size() + 1 || !IsPrefix(frontier->place, item.place)) {
        continue;
      }
      const std::uint32_t position = item.place.back();
      if (!found || (line.reverse ? position > nearest : position < nearest)) nearest = position;
      found = true;
    }
    line.listing_place = Child(frontier->place, nearest);
    // With a warmed child forgotten it may be that one instead, placed before: then
    // nothing is passed until a later request shows where the walk is.
    if (!found || frontier->forgot) return;
    at = line.listing_place;
  }
  line.listing_place = at;
  for (auto& item : line.items) {
    if (item.place == at) item.asked = true;
  }
  line.PassTo(at);
}

void ReadAheadQueue::Listed(std::string_view dir, std::chrono::nanoseconds elapsed,
                            std::size_t records, std::size_t subdirectories,
                            std::string_view first, std::string_view last) {
  if (pool_ == nullptr) return;
  const bool cold = !pool_->only_when_cold_ || (WaitedOnDisk(elapsed, records) && ReadFromDisk());
  if (cold && !line_) Engage();
  if (!line_) return;
  Line& line = *line_;
  std::lock_guard lock(pool_->mutex_);
  if (!line.registered) {
    pool_->lines_.push_back(&line);
    line.registered = true;
  }
  if (cold && !line.engaged.load(std::memory_order_relaxed)) {
    line.Drop();
    line.listing_dir.clear();
    Engage();
  }
  // The backup server itself had to read from the disk: the tree is not cached here.
  if (cold) line.cached_warms = 0;
  line.last_listing = ++pool_->listings_;
  if (!line.engaged.load(std::memory_order_relaxed) || subdirectories == 0 || line.closing) return;
  if (pool_->ManyWalking()) {
    // The walking connections keep the host busy themselves: nothing more is warmed
    // for this one, and its next listing starts afresh.
    line.Drop();
    return;
  }
  if (line.listing_dir == dir && line.listing_covered) return;  // the other line goes on
  Place place = line.listing_dir == dir ? line.listing_place : Place();
  line.AddFrontier(dir, std::move(place),
                   static_cast<std::uint32_t>(std::min<std::size_t>(subdirectories, UINT32_MAX)), first,
                   last);
  pool_->MakeReady(line, 1);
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
