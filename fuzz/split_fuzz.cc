// Fuzz target: the two-argument split of request payloads, checked against a
// byte-by-byte model. Both arguments must be views into the payload itself (no
// copies), the first never holds a 0x00 byte, and together with the separator
// they rebuild the payload exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/arguments.h"

namespace {

struct ModelSplit {
  std::string first;
  std::string second;
};

// Walks the payload once: bytes go to the first argument until the first 0x00,
// which switches to the second. A payload that never switches was all second.
ModelSplit SplitModel(std::string_view payload) {
  ModelSplit out;
  bool seen_zero = false;
  for (const char byte : payload) {
    if (!seen_zero && byte == '\0') {
      seen_zero = true;
      continue;
    }
    (seen_zero ? out.second : out.first).push_back(byte);
  }
  if (!seen_zero) out.first.swap(out.second);
  return out;
}

bool Within(std::string_view part, std::string_view whole) {
  if (part.empty()) return true;  // an empty view may point anywhere
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const orvane::TwoArguments got = orvane::SplitArguments(payload);
  const ModelSplit want = SplitModel(payload);

  if (got.first != want.first || got.second != want.second) std::abort();
  if (got.first.find('\0') != std::string_view::npos) std::abort();
  if (!Within(got.first, payload) || !Within(got.second, payload)) std::abort();
  const bool has_zero = payload.find('\0') != std::string_view::npos;
  const std::size_t rebuilt = got.first.size() + got.second.size() + (has_zero ? 1 : 0);
  if (rebuilt != payload.size()) std::abort();
  return 0;
}
