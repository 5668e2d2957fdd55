// A connection's Line is shared by its queue and by every read-ahead it posted; its
// mutex guards all of it. A read-ahead runs without the lock and then, under it, tells
// the walk what it found and posts the next ones. A drop (a request elsewhere, a
// stop, the connection's end) bumps the generation: work already running sees it and
// stops early, and its outcome is thrown away.
#include "fsops/read_ahead.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "base/unique_fd.h"
#include "fsops/dir_reader.h"
#include "fsops/walk_order.h"
#include "protocol/attributes.h"

namespace orvane {

namespace {

constexpr std::size_t kReadSize = 32 * 1024;
// Entries one read-ahead examines at most; a larger directory is left to its listing.
constexpr std::size_t kEntryLimit = 65536;
// How often a read-ahead looks whether its connection dropped it.
constexpr std::size_t kDropCheckEvery = 32;
// One read-ahead in this many measures whether it waited; after this many in a row
// that did not, the tree counts as cached and the read-ahead stops.
constexpr unsigned kSampleEvery = 8;
constexpr unsigned kCachedLimit = 512;
// A start is on probation: it stops after this many read-aheads unless a sampled one
// waited (a lone slow listing is as likely a hiccup of the host as storage).
constexpr unsigned kProbation = 64;

struct OpenDir {
  UniqueFd fd;
  dev_t device = 0;
};
using SharedDir = std::shared_ptr<const OpenDir>;

struct Found {
  bool complete = false;
  bool waited = false;
  SharedDir dir;
  std::vector<std::string> subdirectories;
};

bool IsDotName(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

struct ReadAheadQueue::Line {
  Line(HelperPool::Handle p, WaitSense s, std::shared_ptr<SpareCpu> c)
      : pool(std::move(p)), sense(std::move(s)), spare(std::move(c)) {}
  const HelperPool::Handle pool;
  const WaitSense sense;
  const std::shared_ptr<SpareCpu> spare;
  std::atomic<std::uint64_t> generation{0};
  std::mutex mutex;
  WalkOrder walk;
  std::map<std::string, SharedDir, std::less<>> open;  // directories with subdirectories ahead
  bool engaged = false;
  bool closed = false;
  std::size_t running = 0;
  unsigned started = 0;
  unsigned quiet = 0;  // read-ahead since the last one that waited

  // With the mutex held: forgets everything and makes running work stale.
  void Drop() {
    walk.Clear();
    open.clear();
    generation.fetch_add(1, std::memory_order_relaxed);
  }
  void Prune() {
    std::erase_if(open, [&](const auto& entry) { return !walk.NeedsOpen(entry.first); });
  }
};

namespace {

using Line = ReadAheadQueue::Line;

void Pump(const std::shared_ptr<Line>& line);

bool Stale(const Line& line, std::uint64_t generation) {
  return line.generation.load(std::memory_order_relaxed) != generation;
}

// Opens parent/name only when it is a directory on the parent's device, without
// following a link or triggering an automount, and reads and examines its entries.
void ReadDirectory(const Line& line, const OpenDir& parent, const std::string& name,
                   std::uint64_t generation, Found& found) {
  struct stat seen;
  if (::fstatat(parent.fd.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0 ||
      !S_ISDIR(seen.st_mode) || seen.st_dev != parent.device) {
    return;
  }
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, parent.fd.get(), name.c_str(), &how, sizeof how)));
  struct stat opened;
  if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
    return;
  }
  const auto area = std::make_unique_for_overwrite<char[]>(kReadSize);
  std::size_t entries = 0;
  bool stop = false;
  for (;;) {
    const ssize_t n = ReadEntries(fd.get(), area.get(), kReadSize, [&](const dirent64& record) {
      if (stop || IsDotName(record.d_name)) return;
      if (++entries % kDropCheckEvery == 0 && Stale(line, generation)) stop = true;
      struct stat st;
      if (stop || ::fstatat(fd.get(), record.d_name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0 ||
          !S_ISDIR(st.st_mode) || found.subdirectories.size() > WalkOrder::kChildrenLimit) {
        return;
      }
      found.subdirectories.emplace_back(record.d_name);
    });
    if (stop || n < 0 || entries >= kEntryLimit) return;
    // A short read is not the end: network and FUSE file systems return a few
    // kilobytes at a time.
    if (n == 0) break;
  }
  auto dir = std::make_shared<OpenDir>();
  dir->fd = std::move(fd);
  dir->device = opened.st_dev;
  found.dir = std::move(dir);
  found.complete = true;
}

void ReadAheadOne(const std::shared_ptr<Line>& line, const WalkOrder::Next& next, const SharedDir& parent,
                  std::uint64_t generation, bool sample) {
  Found found;
  if (!Stale(*line, generation)) {
    std::unique_ptr<WaitProbe> probe = sample ? line->sense.probe() : nullptr;
    ThreadTimes before, after;
    const bool measured = probe != nullptr && probe->Read(before);
    const auto start = line->sense.clock();
    ReadDirectory(*line, *parent, next.name, generation, found);
    found.waited = measured && probe->Read(after) && Waited(line->sense.clock() - start, before, after);
  }
  std::lock_guard lock(line->mutex);
  --line->running;
  if (line->closed || Stale(*line, generation)) return;
  line->walk.ReadAhead(next.dir, found.subdirectories, found.complete);
  if (found.dir && line->walk.NeedsOpen(next.dir)) line->open.emplace(next.dir, std::move(found.dir));
  if (sample && found.complete) {
    line->quiet = found.waited ? 0 : line->quiet + kSampleEvery;
    if (line->quiet >= kCachedLimit) {
      // This part of the tree is cached: reading it ahead only doubles the work.
      line->engaged = false;
      line->quiet = 0;
      line->Drop();
      return;
    }
  }
  line->Prune();
  Pump(line);
}

// With the line's mutex held: posts what comes next, up to kInFlight at once, while
// the host's CPUs have time to spare.
void Pump(const std::shared_ptr<Line>& line) {
  if (line->running >= ReadAheadQueue::kInFlight || !line->spare->Now()) return;
  while (line->running < ReadAheadQueue::kInFlight) {
    std::optional<WalkOrder::Next> next = line->walk.TakeNext();
    if (!next) return;
    const auto parent = line->open.find(next->parent);
    if (parent == line->open.end()) {
      line->walk.ReadAhead(next->dir, {}, false);
      continue;
    }
    const bool sample = ++line->started % kSampleEvery == 0;
    auto job = [line, next = std::move(*next), dir = parent->second,
                generation = line->generation.load(std::memory_order_relaxed), sample] {
      ReadAheadOne(line, next, dir, generation, sample);
    };
    if (!line->pool.Post(std::move(job))) return;
    ++line->running;
  }
}

}  // namespace

ReadAhead::ReadAhead(HelperPool& pool, bool read_ahead, WaitSense sense)
    : pool_(&pool),
      read_ahead_(read_ahead),
      sense_(std::move(sense)),
      spare_(read_ahead ? std::make_shared<SpareCpu>(sense_) : nullptr) {}

ReadAheadQueue::ReadAheadQueue(ReadAhead* service) : service_(service) {}

ReadAheadQueue::~ReadAheadQueue() {
  if (!line_) return;
  std::lock_guard lock(line_->mutex);
  line_->closed = true;
  line_->Drop();
}

WaitSense::Clock::time_point ReadAheadQueue::Now() const { return service_->sense_.clock(); }

bool ReadAheadQueue::ReadProbe(ThreadTimes& out) {
  if (!probe_opened_) {
    probe_ = service_->sense_.probe();
    probe_opened_ = true;
  }
  return probe_ != nullptr && probe_->Read(out);
}

bool ReadAheadQueue::ListingsWaited() {
  ThreadTimes now;
  if (!ReadProbe(now)) return false;
  const bool waited = Waited(listing_wall_, last_reading_, now);
  last_reading_ = now;
  listing_wall_ = {};
  return waited;
}

bool ReadAheadQueue::WaitedDuring(const std::function<void()>& work) {
  ThreadTimes before, after;
  const bool measured = ReadProbe(before);
  const auto start = Now();
  work();
  return measured && ReadProbe(after) && Waited(Now() - start, before, after);
}

void ReadAheadQueue::Requested(std::string_view dir) {
  subdirectories_.clear();
  shared_wall_ = {};
  shared_waited_ = false;
  if (!line_) return;
  std::lock_guard lock(line_->mutex);
  if (!line_->engaged) return;
  if (line_->walk.Asked(dir)) {
    line_->Prune();
  } else {
    line_->Drop();
    line_->walk.Asked(dir);
  }
}

void ReadAheadQueue::Shared(std::chrono::nanoseconds wall, bool waited) {
  shared_wall_ += wall;
  shared_waited_ = shared_waited_ || waited;
}

void ReadAheadQueue::Listed(std::string_view dir, std::chrono::nanoseconds wall, std::size_t entries,
                            int dir_fd) {
  const auto own = std::max(wall - std::exchange(shared_wall_, {}), std::chrono::nanoseconds(0));
  listing_wall_ += own;
  const bool waited = std::exchange(shared_waited_, false) || (WorthAReading(own, entries) && ListingsWaited());
  ListedOn(dir, waited, dir_fd);
  // The names served this listing only: a large directory's are not kept.
  if (subdirectories_.capacity() > kKeptNames) std::vector<std::string>().swap(subdirectories_);
}

void ReadAheadQueue::ListedOn(std::string_view dir, bool waited, int dir_fd) {
  if (!service_->read_ahead_ || (!waited && !line_)) return;
  if (!line_) line_ = std::make_shared<Line>(service_->pool_->handle(), service_->sense_, service_->spare_);
  Line& line = *line_;
  std::lock_guard lock(line.mutex);
  // Once it runs, only its own sampled reads tell whether to go on: the listings then
  // contend with it for the same directories, which can look like waiting.
  if (waited && !line.engaged) {
    line.quiet = kCachedLimit - kProbation;
    line.engaged = true;
    line.Drop();
    line.walk.Asked(dir);
  }
  if (!line.engaged) return;
  line.walk.Listed(dir, subdirectories_);
  if (dir_fd >= 0 && line.walk.NeedsOpen(dir) && !line.open.contains(dir)) {
    auto opened = std::make_shared<OpenDir>();
    opened->fd = UniqueFd(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    struct stat st;
    if (opened->fd && ::fstat(opened->fd.get(), &st) == 0) {
      opened->device = st.st_dev;
      line.open.emplace(dir, std::move(opened));
    }
  }
  line.Prune();
  Pump(line_);
}

ListingWatch::ListingWatch(ReadAheadQueue* queue, std::string_view payload) {
  if (queue == nullptr || !queue->active()) return;
  const auto slash = payload.rfind('/');
  if (slash == std::string_view::npos || payload.substr(slash + 1) != "*") return;
  dir_ = payload.substr(0, slash + 1);
  if (dir_.find('\0') != std::string_view::npos) return;
  queue_ = queue;
  queue_->Requested(dir_);
  start_ = queue_->Now();
}

void ListingWatch::Count(std::string_view name, std::uint32_t attr) {
  ++records_;
  if ((attr & (AttrDirectory | AttrSymLink)) != AttrDirectory || name == "." || name == "..") return;
  queue_->subdirectories().emplace_back(name);
}

void ListingWatch::Done(int dir_fd) {
  if (queue_ == nullptr) return;
  queue_->Listed(dir_, queue_->Now() - start_, records_, dir_fd);
}

}  // namespace orvane
