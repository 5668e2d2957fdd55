// The search reads its directory with getdents64 into one large buffer and examines
// each matching entry relative to the open directory, so no path is resolved twice.
// A read that yields many matches has its examinations spread over the shared pool;
// the results are kept in read order, so the records still leave in that order.
#include "fsops/dir_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "fsops/descriptor.h"
#include "fsops/entry_attributes.h"
#include "fsops/listing_pool.h"
#include "fsops/path_parts.h"
#include "fsops/wildcard.h"
#include "protocol/arguments.h"

namespace orvane {

namespace {

constexpr std::size_t kReadSize = 256 * 1024;
// Below this many matches in one read, handing work to the pool costs more than the
// system calls it would share.
constexpr std::size_t kSharedFrom = 2048;
constexpr std::size_t kSlice = 256;

// An entry examined in a slice; its target lives in that slice's arena until the
// whole read has been examined and the views can be fixed.
struct Examined {
  SearchEntry entry;
  std::uint32_t arena = 0;
  std::uint32_t target_offset = 0;
  std::uint32_t target_length = 0;
  bool found = false;
};

void Examine(int dir_fd, const char* sys_name, std::string_view reported, Examined& out,
             std::string& arena) {
  struct stat own;
  if (::fstatat(dir_fd, sys_name, &own, AT_SYMLINK_NOFOLLOW) != 0) return;
  out.found = true;
  out.entry.Name = reported;
  out.entry.Time = ListedTime(own);
  out.entry.Size = static_cast<std::int64_t>(own.st_size);
  out.entry.Attr = EntryAttributesAt(dir_fd, sys_name, reported, own);
  if ((out.entry.Attr & AttrSymLink) == 0) return;
  const std::size_t at = arena.size();
  arena.resize(at + LinkBufferSize);
  const ssize_t n = ::readlinkat(dir_fd, sys_name, arena.data() + at, LinkBufferSize);
  arena.resize(n > 0 ? at + static_cast<std::size_t>(n) : at);
  out.target_offset = static_cast<std::uint32_t>(at);
  out.target_length = n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

}  // namespace

struct DirSearch {
  std::string_view pattern;
  Descriptor dir;
  // Set when the path the system sees for every entry is the same: a single path,
  // or a directory prefix cut short by a 0x00 byte.
  std::string fixed_path;
  bool use_fixed_path = false;
  bool exhausted = false;

  std::unique_ptr<char[]> read_buffer;
  std::vector<const char*> names;  // matches of the current read, in read order
  std::vector<Examined> batch;     // found entries of the current read, in read order
  std::vector<std::string> arenas;
  std::size_t position = 0;

  bool FillBatch();
  void ExamineNames();
  void KeepFound();
};

void DirSearch::ExamineNames() {
  batch.assign(names.size(), Examined{});
  const bool shared = names.size() >= kSharedFrom && SharedWorkers() > 0;
  const std::size_t slices = shared ? (names.size() + kSlice - 1) / kSlice : 1;
  if (arenas.size() < slices) arenas.resize(slices);
  for (std::size_t s = 0; s < slices; ++s) arenas[s].clear();
  const int dir_fd = use_fixed_path ? AT_FDCWD : dir.get();
  auto run_slice = [&](std::size_t s) {
    const std::size_t end = shared ? std::min(names.size(), (s + 1) * kSlice) : names.size();
    for (std::size_t i = shared ? s * kSlice : 0; i < end; ++i) {
      const char* name = names[i];
      const char* sys_name = use_fixed_path ? fixed_path.c_str() : name;
      batch[i].arena = static_cast<std::uint32_t>(s);
      Examine(dir_fd, sys_name, NamePart(name), batch[i], arenas[s]);
    }
  };
  if (shared) {
    RunShared(slices, run_slice);
  } else {
    run_slice(0);
  }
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
    if (exhausted || dir.get() < 0) return false;
    const ssize_t n = ::getdents64(dir.get(), read_buffer.get(), kReadSize);
    if (n <= 0) {
      // The end, or a failed read: either way the listing ends with what it found.
      exhausted = true;
      return false;
    }
    names.clear();
    for (ssize_t at = 0; at < n;) {
      const auto* record = reinterpret_cast<const dirent64*>(read_buffer.get() + at);
      at += record->d_reclen;
      if (WildcardMatch(pattern, record->d_name)) names.push_back(record->d_name);
    }
    if (!names.empty()) ExamineNames();
  }
  return true;
}

void DirSearchDeleter::operator()(DirSearch* search) const { delete search; }

DirSearchPtr StartSearch(std::string_view payload) {
  if (payload.empty()) return nullptr;
  DirSearchPtr search(new DirSearch);
  if (!HasWildcard(payload)) {
    search->fixed_path = SysPath(payload).str();
    search->batch.resize(1);
    search->arenas.resize(1);
    Examine(AT_FDCWD, search->fixed_path.c_str(), ReportedName(payload), search->batch[0],
            search->arenas[0]);
    search->KeepFound();
    search->exhausted = true;
    return search->batch.empty() ? nullptr : std::move(search);
  }

  const auto slash = payload.rfind('/');
  const std::string_view prefix =
      slash == std::string_view::npos ? std::string_view() : payload.substr(0, slash + 1);
  search->pattern = slash == std::string_view::npos ? payload : payload.substr(slash + 1);
  const SysPath dir_path(prefix.empty() ? std::string_view("./") : prefix);
  search->dir.Reset(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (search->dir.get() < 0) return nullptr;
  if (prefix.find('\0') != std::string_view::npos) {
    search->fixed_path = dir_path.str();
    search->use_fixed_path = true;
  }
  search->read_buffer.reset(new char[kReadSize]);
  if (!search->FillBatch()) return nullptr;
  return search;
}

const SearchEntry& CurrentEntry(const DirSearch& search) {
  return search.batch[search.position].entry;
}

bool NextEntry(DirSearch& search) {
  if (++search.position < search.batch.size()) return true;
  return search.FillBatch();
}

void EndSearch(DirSearchPtr search) { search.reset(); }

}  // namespace orvane
