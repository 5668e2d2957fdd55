// Temporary sibling names. The thread id tells apart the calls that run at the same
// time in this process, the process id those of other agents, and the random bits a
// name left behind by an earlier thread that had the same id.
#include "fsops/sibling_name.h"

#include <sys/random.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>

namespace orvane {

namespace {

std::uint64_t RandomBits() {
  std::uint64_t bits = 0;
  // getrandom never fails for 8 bytes once the pool is ready; should it, the thread
  // and process ids still make the name unique among running agents.
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) bits = 0;
  return bits;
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
  AppendNumber(name, static_cast<std::uint64_t>(::gettid()), 10);
  name.push_back('-');
  AppendNumber(name, RandomBits(), 16);
  return name;
}

}  // namespace orvane
