// One listing search: a single path, or the entries of one directory that match a
// pattern, each examined with lstat (plus a followed stat and readlink for links).
// Entries come in the order the system returns them; those that vanish or cannot be
// examined are skipped. The directory is closed when the search ends.
// Its state (read area, vectors, arenas) lives in the connection's ListingScratch,
// so its memory serves listing after listing; a listing larger than any before
// still grows it. A listing without a scratch has a state of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fsops/handlers.h"

namespace orvane {

// Bytes offered to readlink, and so the longest link target a listing reports.
inline constexpr std::size_t LinkBufferSize = 2048;

// One found entry. The views stay valid until the next NextEntry or the search is freed.
struct SearchEntry {
  std::string_view Name;    // the reported name: ReportedName of the examined path
  std::int32_t Time = 0;    // own st_mtime, low 32 bits
  std::int64_t Size = 0;    // own st_size
  std::uint32_t Attr = 0;   // the attribute word
  std::string_view Target;  // link target read with the examination; empty otherwise
};

struct DirSearch;

// Ends a search: closes what it opened. A search state of the listing's own (one
// without a scratch) is held here and freed with it; a scratch's stays there.
class SearchEnd {
 public:
  SearchEnd();
  explicit SearchEnd(std::unique_ptr<DirSearch> own);
  SearchEnd(SearchEnd&&) noexcept;
  SearchEnd& operator=(SearchEnd&&) noexcept;
  ~SearchEnd();
  void operator()(DirSearch* search);

 private:
  std::unique_ptr<DirSearch> own_;
};
using DirSearchPtr = std::unique_ptr<DirSearch, SearchEnd>;

// The buffers one connection's listings reuse: one search state, made by the first
// listing and kept for the next. Trim, between requests, keeps at most a small
// fixed amount of its memory. Not thread-safe: one connection owns it, and only
// that connection's one listing at a time uses it.
class ListingScratch {
 public:
  ListingScratch();
  ~ListingScratch();
  ListingScratch(const ListingScratch&) = delete;
  ListingScratch& operator=(const ListingScratch&) = delete;
  void Trim();

 private:
  friend DirSearchPtr StartSearch(std::string_view, const HandlerContext&);
  std::unique_ptr<DirSearch> search_;  // null until the first listing
};

// A search positioned on its first entry, or null when there is nothing to report
// (whatever it opened is then closed). The search views the payload, which must
// outlive it. With roots, only what lies beneath them is opened or examined, and
// the ".." of a root is examined as the root itself.
DirSearchPtr StartSearch(std::string_view payload, const HandlerContext& context);

// The entry the search is positioned on.
const SearchEntry& CurrentEntry(const DirSearch& search);

// The directory a "DIR/*" search reads, open until the search ends; -1 for any other.
int ListedDirectory(const DirSearch& search);

// Moves to the next entry; false when the search is exhausted.
bool NextEntry(DirSearch& search);

}  // namespace orvane
