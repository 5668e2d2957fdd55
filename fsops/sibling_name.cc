// Temporary sibling names.
#include "fsops/sibling_name.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <random>

namespace orvane {

namespace {

std::atomic<std::uint64_t> next_serial{0};

std::uint64_t RandomBits() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator();
}

void AppendNumber(std::string& out, std::uint64_t value, int base) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
  out.append(digits, end);
}

}  // namespace

std::string SiblingTempName() {
  std::string name(".orvane-tmp-");
  AppendNumber(name, static_cast<std::uint64_t>(::getpid()), 10);
  name.push_back('-');
  AppendNumber(name, next_serial.fetch_add(1, std::memory_order_relaxed), 10);
  name.push_back('-');
  AppendNumber(name, RandomBits(), 16);
  return name;
}

}  // namespace orvane
