// RequestCount: the requests served since start, counted by every connection's thread
// at once. Each connection counts in one of 64 slots, each on a cache line of its own
// (taken in turn, once, at the connection's start), so connections on different cores
// seldom write the same line; Total adds the slots up.
// Thread-safe; a request counted before its reply leaves is in any Total read after.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orvane {

class RequestCount {
 public:
  // More slots than a host's cores keep threads on different cores apart.
  static constexpr std::size_t kSlots = 64;

  // The slot for one connection; connections take the slots in turn.
  std::size_t TakeSlot() { return next_.fetch_add(1, std::memory_order_relaxed) % kSlots; }
  void Add(std::size_t slot) { slots_[slot].value.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t Total() const {
    std::uint64_t total = 0;
    for (const Slot& slot : slots_) total += slot.value.load(std::memory_order_relaxed);
    return total;
  }

 private:
  struct alignas(64) Slot {
    std::atomic<std::uint64_t> value{0};
  };
  std::array<Slot, kSlots> slots_;
  alignas(64) std::atomic<std::size_t> next_{0};
};

}  // namespace orvane
