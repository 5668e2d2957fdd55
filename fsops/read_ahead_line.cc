// A line's lists are short (at most a few hundred frontiers and items), so each
// question is answered by a plain scan in walk order rather than by an index that
// every hand-out and every request would have to keep up to date.
#include "fsops/read_ahead_line.h"

#include <algorithm>

namespace orvane {

namespace walk_order {

// The first differing position decides, and only that comparison flips in reverse: {2,5} comes
// before {3} forward and after it in reverse.
bool Before(PlaceView a, PlaceView b, bool reverse) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return reverse ? a[i] > b[i] : a[i] < b[i];
  }
  // When one place is a prefix of the other, the shorter goes first in both directions: a
  // directory precedes what lies beneath it.
  return a.size() < b.size();
}

bool IsPrefix(const Place& a, const Place& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

Place Child(const Place& parent, std::uint32_t position) {
  Place place(parent);
  place.push_back(position);
  return place;
}

// Keeps [low, high) as the positions still ahead: passing 3 in [0, 10) leaves [4, 10) forward and
// [0, 3) in reverse.
void Frontier::PassTo(std::uint32_t position, bool reverse) {
  if (reverse) {
    high = std::min(high, position);
  } else {
    low = std::max(low, position + 1);
  }
  // Passing 2 in [4, 10) in reverse would cross the ends; the range becomes empty instead of
  // inverted.
  if (low > high) low = high;
}

}  // namespace walk_order

using walk_order::Before;
using walk_order::Child;
using walk_order::IsPrefix;
using Line = ReadAheadPool::Line;

void Line::Drop() {
  frontiers.clear();
  RemoveItems([](const Item&) { return true; });
  generation.fetch_add(1, std::memory_order_relaxed);
}

Line::Item* Line::FindItem(std::uint64_t id) {
  for (auto& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

Line::Frontier* Line::FindFrontier(std::string_view dir) {
  for (auto& frontier : frontiers) {
    if (frontier.dir == dir) return &frontier;
  }
  return nullptr;
}

// Forward with at {2,1}, items {2,0} and {2,1} go while {2,1,0} and {2,2} stay; frontier {1} goes,
// and frontier {2} has position 1 passed.
void Line::PassTo(const Place& at) {
  RemoveItems([&](const Item& item) { return !Before(at, item.place, reverse); });
  std::erase_if(frontiers, [&](Frontier& frontier) {
    if (IsPrefix(frontier.place, at)) {
      // A frontier standing exactly at the place keeps its whole range, since its children are
      // still to come.
      if (frontier.place.size() < at.size()) frontier.PassTo(at[frontier.place.size()], reverse);
      return false;
    }
    return Before(frontier.place, at, reverse);
  });
}

// Compares the nearest open child of each frontier, not the frontiers' own places: {2} with child
// 0 open beats the root with child 3 open, as {2,0} precedes {3}.
Line::Frontier* Line::Earliest() {
  Frontier* best = nullptr;
  for (auto& frontier : frontiers) {
    if (!frontier.Open()) continue;
    if (best == nullptr || Before(PlaceView(frontier.place, frontier.Nearest(reverse)),
                                  PlaceView(best->place, best->Nearest(reverse)), reverse)) {
      best = &frontier;
    }
  }
  return best;
}

Line::Item* Line::EarliestWaiting() {
  Item* best = nullptr;
  for (auto& item : items) {
    if (item.state != Item::State::kWaiting) continue;
    if (best == nullptr || Before(item.place, best->place, reverse)) best = &item;
  }
  return best;
}

std::size_t Line::Queued() const {
  return static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [](const Item& item) {
    return item.state != Item::State::kWarmed;
  }));
}

std::vector<Line::Item>::iterator Line::LatestWarmedAfter(PlaceView next) {
  auto latest = items.end();
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->state != Item::State::kWarmed) continue;
    if (latest == items.end() || Before(latest->place, it->place, reverse)) latest = it;
  }
  // Only an item strictly later than next qualifies, so nothing the walk reaches sooner is given
  // up for it.
  return latest != items.end() && Before(next, latest->place, reverse) ? latest : items.end();
}

bool Line::MakeRoom(PlaceView next, std::size_t adding) {
  // Evicting cannot help here, because only warmed items are evicted and they are not counted as
  // queued.
  if (Queued() + adding >= kQueueLimit) return false;
  if (items.size() + adding < kAheadLimit) return true;
  const auto latest = LatestWarmedAfter(next);
  if (latest == items.end()) return false;
  // AddFrontier may have removed the parent while its items stayed, so it can be missing.
  if (Frontier* parent = FindFrontier(latest->parent)) parent->forgot = true;
  items.erase(latest);
  return true;
}

// Applies MakeRoom's limits with nothing being added, but evicts nothing. A waiting item is enough
// by itself, as it already has its place.
bool Line::HasJob() {
  if (closing) return false;
  if (EarliestWaiting() != nullptr) return true;
  Frontier* frontier = Earliest();
  if (frontier == nullptr || Queued() >= kQueueLimit) return false;
  return items.size() < kAheadLimit ||
         LatestWarmedAfter(PlaceView(frontier->place, frontier->Nearest(reverse))) != items.end();
}

Line::Frontier* Line::AddFrontier(std::string_view dir, Place place, std::uint32_t count,
                                  std::string_view first, std::string_view last) {
  if (FindFrontier(dir) != nullptr) return nullptr;
  if (frontiers.size() >= kFrontierLimit) {
    // The one the walk reaches last goes.
    auto latest = frontiers.begin();
    for (auto it = frontiers.begin(); it != frontiers.end(); ++it) {
      if (Before(latest->place, it->place, reverse)) latest = it;
    }
    // A newcomer that would itself be last is refused, so a full list keeps the earliest
    // frontiers.
    if (Before(place, latest->place, reverse)) {
      frontiers.erase(latest);
    } else {
      return nullptr;
    }
  }
  Frontier frontier;
  frontier.dir.assign(dir);
  frontier.place = std::move(place);
  frontier.count = count;
  frontier.high = count;
  frontier.first.assign(first);
  frontier.last.assign(last);
  frontiers.push_back(std::move(frontier));
  return &frontiers.back();
}

// Checks no limit and leaves the frontier's range alone; both are up to the caller. The reference
// holds only until items next changes.
Line::Item& Line::AddItem(const Frontier& frontier, std::uint32_t position) {
  Item item;
  item.id = next_id++;
  item.place = Child(frontier.place, position);
  item.parent = frontier.dir;
  items.push_back(std::move(item));
  return items.back();
}

}  // namespace orvane
