// The search reads its directory with getdents64 and examines each matching entry
// relative to the open directory, so no path is resolved twice. A read that yields
// many matches has its examinations spread over the server's helper pool; the
// results are kept in read order, so the records still leave in that order. A read of
// many entries has its first slice watched, unless the listing's last read was quick;
// when that slice is seen to wait on storage (the read-ahead's rule: its thread was
// blocked, neither running nor queued), the rest of the listing is run wide, on every
// free helper, with several reads gathered per batch, so that many calls are in flight
// at once. Network and FUSE file systems return a few kilobytes per read whatever the
// area, so nothing here waits for a read to come back full.
#include "fsops/dir_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "fsops/dir_reader.h"
#include "fsops/entry_attributes.h"
#include "fsops/helper_pool.h"
#include "fsops/path_parts.h"
#include "fsops/read_ahead.h"
#include "fsops/roots.h"
#include "fsops/sys_path.h"
#include "fsops/wildcard.h"

namespace orvane {

namespace {

// Most directories fit one small read; a read that comes back full moves the rest of
// that listing to the large area, whose fewer, fuller reads also feed the pool.
constexpr std::size_t kSmallRead = 32 * 1024;
constexpr std::size_t kLargeRead = 256 * 1024;
// Below this many matches in one read, handing work to the pool costs more than the
// system calls it would share.
constexpr std::size_t kSharedFrom = 2048;
// Tasks are claimed a slice at a time; small slices keep the caller's wait for a
// descheduled worker short.
constexpr std::size_t kSlice = 64;
// Matches of one read from which its first slice is watched, and from which a
// listing seen to wait on storage shares them out.
constexpr std::size_t kWatchedFrom = 2 * kSlice;
// A listing that waits gathers reads until a batch has this many matches: the
// helpers wait for the batch's slowest slice, so few large batches keep them busy.
constexpr std::size_t kWideBatch = 64 * kSlice;
// What a connection keeps between listings beyond its small read area.
constexpr std::size_t kKeptEntries = 4096;
constexpr std::size_t kKeptArena = 16 * 1024;

// An entry examined in a slice; its target lives in that slice's arena until the
// whole read has been examined and the views can be fixed.
struct Examined {
  SearchEntry entry;
  std::uint32_t arena = 0;
  std::uint32_t target_offset = 0;
  std::uint32_t target_length = 0;
  bool found = false;
};

}  // namespace

struct DirSearch {
  const Roots* roots = nullptr;
  HelperPool* pool = nullptr;
  ReadAheadQueue* watcher = nullptr;  // tells whether examinations waited

  WildcardPattern pattern;  // prepared once: each entry costs what its reduction allows
  OpenedDir dir;
  // Set when every entry examines the same path: a single path, or a directory
  // prefix cut short by a 0x00 byte. Unconfined it is the path the system sees;
  // confined, fixed_place says where it stands and fixed_request is the request.
  bool use_fixed = false;
  std::string fixed_path;
  EntryPlace fixed_place;
  std::string_view fixed_request;
  bool exhausted = false;
  bool wants_large_read = false;
  bool cold = false;  // its examinations waited on storage: the rest are run wide
  bool last_quick = false;  // the last batch was examined as fast as a cached one

  std::unique_ptr<char[]> read_buffer;
  std::size_t read_size = 0;
  std::vector<const char*> names;  // matches of the current read, in read order
  std::vector<Examined> batch;     // found entries of the current read, in read order
  std::vector<std::string> arenas;
  std::size_t position = 0;

  void Begin(const HandlerContext& context);
  void End();
  void Trim();
  bool FillBatch();
  void ExamineNames();
  void KeepFound();
  int LookAt(int dir_fd, const char* sys_name, struct stat& own) const;
  void Examine(int dir_fd, const char* sys_name, std::string_view reported, Examined& out,
               std::string& arena) const;
  bool LeadsToDirectory(int dir_fd, const char* sys_name, std::string_view target) const;
};

void DirSearch::Begin(const HandlerContext& context) {
  roots = &RootsOf(context);
  pool = context.pool;
  watcher = context.read_ahead;
  exhausted = false;
  wants_large_read = false;
  cold = false;
  last_quick = false;
  use_fixed = false;
  position = 0;
  batch.clear();
  names.clear();
  if (read_size == 0) {
    read_buffer = std::make_unique_for_overwrite<char[]>(kSmallRead);
    read_size = kSmallRead;
  }
}

void DirSearch::End() {
  dir = OpenedDir{};
  fixed_place = EntryPlace{};
  pattern = WildcardPattern();
  fixed_request = {};
}

void DirSearch::Trim() {
  if (read_size > kSmallRead) {
    read_buffer.reset();
    read_size = 0;
  }
  if (names.capacity() > kKeptEntries) std::vector<const char*>().swap(names);
  if (batch.capacity() > kKeptEntries) std::vector<Examined>().swap(batch);
  if (arenas.size() > 1) arenas.resize(1);
  for (auto& arena : arenas) {
    if (arena.capacity() > kKeptArena) std::string().swap(arena);
  }
}

bool DirSearch::LeadsToDirectory(int dir_fd, const char* sys_name, std::string_view target) const {
  struct stat followed;
  if (!roots->Confined()) {
    return ::fstatat(dir_fd, sys_name, &followed, 0) == 0 && S_ISDIR(followed.st_mode);
  }
  if (use_fixed) {
    UniqueFd reached;
    return roots->Open(fixed_request, O_PATH, reached) == 0 &&
           ::fstat(reached.get(), &followed) == 0 && S_ISDIR(followed.st_mode);
  }
  return roots->FollowListed(dir, sys_name, target, followed) == 0 && S_ISDIR(followed.st_mode);
}

// The lstat of one entry. Confined, a fixed path is looked at as its place says (a
// last part ending in '/' only where it led beneath its root), and ".." of a root
// is the root itself.
int DirSearch::LookAt(int dir_fd, const char* sys_name, struct stat& own) const {
  if (use_fixed && roots->Confined()) return fixed_place.Stat(own);
  if (dir.at_root && std::strcmp(sys_name, "..") == 0) sys_name = ".";
  return ::fstatat(dir_fd, sys_name, &own, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

void DirSearch::Examine(int dir_fd, const char* sys_name, std::string_view reported,
                        Examined& out, std::string& arena) const {
  struct stat own;
  if (LookAt(dir_fd, sys_name, own) != 0) return;
  out.found = true;
  out.entry.Name = reported;
  out.entry.Time = ListedTime(own);
  out.entry.Size = static_cast<std::int64_t>(own.st_size);
  if (!S_ISLNK(own.st_mode)) {
    out.entry.Attr = AttributeWord(own.st_mode, reported, false);
    return;
  }
  const std::size_t at = arena.size();
  arena.resize(at + LinkBufferSize);
  const ssize_t n = ::readlinkat(dir_fd, sys_name, arena.data() + at, LinkBufferSize);
  arena.resize(n > 0 ? at + static_cast<std::size_t>(n) : at);
  out.target_offset = static_cast<std::uint32_t>(at);
  out.target_length = n > 0 ? static_cast<std::uint32_t>(n) : 0;
  const std::string_view target(arena.data() + at, out.target_length);
  out.entry.Attr = AttributeWord(own.st_mode, reported, LeadsToDirectory(dir_fd, sys_name, target));
}

void DirSearch::ExamineNames() {
  batch.assign(names.size(), Examined{});
  const bool sliced = pool != nullptr && names.size() >= kWatchedFrom;
  const std::size_t slices = sliced ? (names.size() + kSlice - 1) / kSlice : 1;
  if (arenas.size() < slices) arenas.resize(slices);
  for (std::size_t s = 0; s < slices; ++s) arenas[s].clear();
  int dir_fd = dir.fd.get();
  const char* fixed_name = nullptr;
  if (use_fixed) {
    dir_fd = roots->Confined() ? fixed_place.dir : AT_FDCWD;
    fixed_name = roots->Confined() ? fixed_place.c_name() : fixed_path.c_str();
  }
  auto run_slice = [&](std::size_t s) {
    const std::size_t end = sliced ? std::min(names.size(), (s + 1) * kSlice) : names.size();
    for (std::size_t i = sliced ? s * kSlice : 0; i < end; ++i) {
      const char* name = names[i];
      batch[i].arena = static_cast<std::uint32_t>(s);
      Examine(dir_fd, fixed_name != nullptr ? fixed_name : name, NamePart(name), batch[i],
              arenas[s]);
    }
  };
  const bool watching = watcher != nullptr && watcher->active();
  const bool timed = sliced && !cold && watching;
  const auto start = timed ? watcher->Now() : WaitSense::Clock::time_point();
  std::size_t first = 0;
  // Only a read of many entries is watched: a small listing pays nothing.
  if (timed && !last_quick) {
    cold = watcher->WaitedDuring([&] { run_slice(0); });
    first = 1;
  }
  const bool wide = cold && sliced;
  if (slices - first > 1 && (wide || names.size() >= kSharedFrom)) {
    const auto begin = watching ? watcher->Now() : WaitSense::Clock::time_point();
    pool->Share(slices - first, [&](std::size_t s) { run_slice(first + s); }, wide);
    if (watching) watcher->Shared(watcher->Now() - begin, wide);
  } else {
    for (std::size_t s = first; s < slices; ++s) run_slice(s);
  }
  if (timed) last_quick = !WorthAReading(watcher->Now() - start, names.size());
  if (cold) wants_large_read = true;
  KeepFound();
}

void DirSearch::KeepFound() {
  std::size_t kept = 0;
  for (Examined& e : batch) {
    if (!e.found) continue;
    e.entry.Target = std::string_view(arenas[e.arena]).substr(e.target_offset, e.target_length);
    batch[kept++] = e;
  }
  batch.resize(kept);
  position = 0;
}

bool DirSearch::FillBatch() {
  batch.clear();
  while (batch.empty()) {
    if (exhausted || !dir.fd) return false;
    if (wants_large_read && read_size < kLargeRead) {
      // Nothing views the old area any more: its names were examined and used.
      read_buffer = std::make_unique_for_overwrite<char[]>(kLargeRead);
      read_size = kLargeRead;
    }
    names.clear();
    std::size_t used = 0;
    for (;;) {
      const ssize_t n = ReadEntries(dir.fd.get(), read_buffer.get() + used, read_size - used,
                                    [&](const dirent64& record) {
                                      if (pattern.Matches(record.d_name)) names.push_back(record.d_name);
                                    });
      if (n <= 0) {
        // The end, or a failed read: either way the listing ends with what it found.
        exhausted = true;
        break;
      }
      if (used == 0 && ReadWasFull(n, read_size)) wants_large_read = true;
      used += static_cast<std::size_t>(n);
      // A listing that waits gathers reads while they fit, so every helper has work.
      if (!cold || names.size() >= kWideBatch || read_size - used < kFullMargin) break;
    }
    if (names.empty()) {
      if (exhausted) return false;
      continue;
    }
    ExamineNames();
  }
  return true;
}

ListingScratch::ListingScratch() = default;

ListingScratch::~ListingScratch() = default;

void ListingScratch::Trim() {
  if (search_) search_->Trim();
}

SearchEnd::SearchEnd() = default;
SearchEnd::SearchEnd(std::unique_ptr<DirSearch> own) : own_(std::move(own)) {}
SearchEnd::SearchEnd(SearchEnd&&) noexcept = default;
SearchEnd& SearchEnd::operator=(SearchEnd&&) noexcept = default;
SearchEnd::~SearchEnd() = default;

void SearchEnd::operator()(DirSearch* search) {
  search->End();
  own_.reset();
}

namespace {

// Positions a fresh search on the one entry a single path names.
bool StartSingle(DirSearch& search, std::string_view payload) {
  search.use_fixed = true;
  search.fixed_request = payload;
  search.batch.resize(1);
  if (search.arenas.empty()) search.arenas.resize(1);
  search.arenas[0].clear();
  if (search.roots->Confined()) {
    if (search.roots->Locate(payload, search.fixed_place) != 0) return false;
    search.Examine(search.fixed_place.dir, search.fixed_place.c_name(), ReportedName(payload),
                   search.batch[0], search.arenas[0]);
  } else {
    search.fixed_path = SysPath(payload).str();
    search.Examine(AT_FDCWD, search.fixed_path.c_str(), ReportedName(payload), search.batch[0],
                   search.arenas[0]);
  }
  search.KeepFound();
  search.exhausted = true;
  return !search.batch.empty();
}

bool StartInDirectory(DirSearch& search, std::string_view payload) {
  const auto slash = payload.rfind('/');
  const std::string_view prefix =
      slash == std::string_view::npos ? std::string_view() : payload.substr(0, slash + 1);
  search.pattern =
      WildcardPattern(slash == std::string_view::npos ? payload : payload.substr(slash + 1));
  if (search.pattern.MatchesNothing()) return false;  // no entry has so long a name
  const std::string_view dir_path = prefix.empty() ? std::string_view("./") : prefix;
  if (search.roots->OpenListing(dir_path, search.dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK) != 0) {
    return false;
  }
  if (prefix.find('\0') != std::string_view::npos) {
    search.use_fixed = true;
    search.fixed_request = dir_path;
    if (search.roots->Confined()) {
      if (search.roots->Locate(dir_path, search.fixed_place) != 0) return false;
    } else {
      search.fixed_path = SysPath(dir_path).str();
    }
  }
  return search.FillBatch();
}

}  // namespace

DirSearchPtr StartSearch(std::string_view payload, const HandlerContext& context) {
  if (payload.empty()) return nullptr;
  ListingScratch* scratch = context.scratch;
  DirSearchPtr search;
  if (scratch != nullptr) {
    if (!scratch->search_) scratch->search_ = std::make_unique<DirSearch>();
    search = DirSearchPtr(scratch->search_.get());
  } else {
    auto own = std::make_unique<DirSearch>();
    DirSearch* state = own.get();
    search = DirSearchPtr(state, SearchEnd(std::move(own)));
  }
  search->Begin(context);
  const bool found = HasWildcard(payload) ? StartInDirectory(*search, payload)
                                          : StartSingle(*search, payload);
  return found ? std::move(search) : nullptr;
}

const SearchEntry& CurrentEntry(const DirSearch& search) {
  return search.batch[search.position].entry;
}

int ListedDirectory(const DirSearch& search) { return search.use_fixed ? -1 : search.dir.fd.get(); }

bool NextEntry(DirSearch& search) {
  if (++search.position < search.batch.size()) return true;
  return search.FillBatch();
}

}  // namespace orvane
