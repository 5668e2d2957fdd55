// A connection's read-ahead state, a line, kept in the order of the backup server's
// walk: frontiers, the directories whose subdirectories are still to hand out, and
// items, the subdirectories handed out. Every frontier and item has a place in the
// walk: the positions, in listing order, of the subdirectories leading to it from the
// first directory listed, compared level by level in the order the backup server
// takes a directory's children (last first, as a stack-driven walk does, until it is
// seen to start with the first). The line says what is earliest, makes room within
// its limits and forgets what the walk has passed; it makes no system call. It is not
// thread-safe: its owner (the read-ahead pool) guards all of it by one mutex, except
// the atomics that the connection's thread and a running warm read without it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fsops/read_ahead.h"

namespace orvane {

namespace walk_order {

using Place = std::vector<std::uint32_t>;

// A place, or the place of one of its children, without building it.
struct PlaceView {
  PlaceView(const Place& p) : base(p) {}  // implicit: a place is a view of itself
  PlaceView(const Place& p, std::uint32_t child) : base(p), extended(true), extra(child) {}
  std::size_t size() const { return base.size() + (extended ? 1 : 0); }
  std::uint32_t operator[](std::size_t i) const { return i < base.size() ? base[i] : extra; }
  const Place& base;
  bool extended = false;
  std::uint32_t extra = 0;
};

// Whether a comes before b in the walk: level by level, the position taken first;
// a directory before everything beneath it.
bool Before(PlaceView a, PlaceView b, bool reverse);
bool IsPrefix(const Place& a, const Place& b);
Place Child(const Place& parent, std::uint32_t position);

struct Frontier {
  std::string dir;  // as requested, with its trailing '/'
  Place place;
  std::uint32_t count = 0;
  std::uint32_t low = 0;  // positions [low, high) are not handed out yet
  std::uint32_t high = 0;
  std::string first, last;  // reported names of the first and last subdirectory
  bool visited = false;     // the backup server has asked for one of its children
  bool forgot = false;      // a warmed child was forgotten: its place cannot be told

  bool Open() const { return low < high; }
  std::uint32_t Nearest(bool reverse) const { return reverse ? high - 1 : low; }
  // Hands out the nearest position.
  void Take(bool reverse) {
    if (reverse) {
      --high;
    } else {
      ++low;
    }
  }
  // Forgets the positions the walk has passed on its way to `position`.
  void PassTo(std::uint32_t position, bool reverse);
};

struct Item {
  enum class State { kNaming, kWaiting, kWarming, kWarmed };
  std::uint64_t id = 0;
  Place place;
  State state = State::kNaming;
  bool gone = false;   // asked for, passed or dropped while running: it goes when it ends
  bool asked = false;  // asked for while running: what its warm found still counts
  std::string parent;  // its frontier's directory
  std::string name;    // the entry's own name, once named
};

}  // namespace walk_order

struct ReadAheadPool::Line {
  using Place = walk_order::Place;
  using PlaceView = walk_order::PlaceView;
  using Frontier = walk_order::Frontier;
  using Item = walk_order::Item;

  // Frontiers a line keeps at most.
  static constexpr std::size_t kFrontierLimit = 2 * ReadAheadPool::kAheadLimit;

  explicit Line(const Roots& r) : roots(r) {}
  const Roots& roots;
  std::atomic<bool> engaged{false};
  std::atomic<std::uint64_t> generation{0};  // bumped by every drop
  bool closing = false;
  bool ready = false;  // in the pool's ready list
  int running = 0;
  unsigned cached_warms = 0;
  bool reverse = true;
  std::uint64_t next_id = 1;
  std::vector<Frontier> frontiers;
  std::vector<Item> items;  // at most kAheadLimit, at most kQueueLimit not warmed
  // The directory being listed and its place, as the last request found them;
  // covered: it lies outside this line, where another line reads ahead already.
  std::string listing_dir;
  Place listing_place;
  bool listing_covered = false;
  bool registered = false;  // in the pool's list of lines
  std::uint64_t last_listing = 0;  // the pool's count of listings at its last one

  // Forgets every frontier and item (running ones only learn that they go) and makes
  // every running job's outcome stale.
  void Drop();
  Item* FindItem(std::uint64_t id);
  Frontier* FindFrontier(std::string_view dir);
  // Removes the items selected; a running one only learns that it goes.
  template <typename Selected>
  void RemoveItems(Selected selected) {
    std::erase_if(items, [&](Item& item) {
      if (!selected(item)) return false;
      if (item.state == Item::State::kNaming || item.state == Item::State::kWarming) {
        item.gone = true;
        return false;
      }
      return true;
    });
  }
  // The backup server asked for the directory at `at`: what lies before it in the
  // walk, and the directory itself, need no warming any more.
  void PassTo(const Place& at);
  // The earliest frontier with positions to hand out.
  Frontier* Earliest();
  Item* EarliestWaiting();
  // Items to warm or being warmed.
  std::size_t Queued() const;
  // Whether one more item at `next` fits, once `adding` more are in: a line with all it
  // may hand out makes room by forgetting the warmed item the walk reaches last, if
  // that lies after `next`.
  bool MakeRoom(PlaceView next, std::size_t adding = 0);
  bool HasJob();
  // Adds a frontier at place; null when dir is one already, or when the line holds
  // all the frontiers it may and the walk reaches this one last.
  Frontier* AddFrontier(std::string_view dir, Place place, std::uint32_t count,
                        std::string_view first, std::string_view last);
  Item& AddItem(const Frontier& frontier, std::uint32_t position);

 private:
  // The warmed item the walk reaches last, if it lies after `next`; end() if none.
  std::vector<Item>::iterator LatestWarmedAfter(PlaceView next);
};

}  // namespace orvane
