// Fuzz target: the client's listing decoder (DecodeListing). Arbitrary bytes are
// decoded by it and by a model written from the record layout; both must accept
// or reject alike and agree on every field. Records built from the input are
// encoded the way the agent writes them and must decode to themselves. Anything
// thrown but MalformedReply is a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/listing.h"

namespace {

using orvane::client::ListingRecord;

// An optional '-' (only where negatives exist) and decimal digits that fit
// [low, high]; leading zeros allowed.
std::optional<__int128> ModelNumber(std::string_view field, bool sign_allowed, __int128 low,
                                    __int128 high) {
  bool negative = false;
  if (sign_allowed && field.starts_with('-')) {
    negative = true;
    field.remove_prefix(1);
  }
  if (field.empty()) return std::nullopt;
  for (const char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (field.size() > 1 && field.front() == '0') field.remove_prefix(1);
  if (field.size() > 30) return std::nullopt;  // beyond any 64-bit value
  __int128 value = 0;
  for (const char c : field) value = value * 10 + (c - '0');
  if (negative) value = -value;
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::optional<std::vector<ListingRecord>> ModelDecode(std::string_view reply) {
  std::vector<std::string_view> fields;
  while (!reply.empty()) {
    const std::size_t end = reply.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    fields.push_back(reply.substr(0, end));
    reply.remove_prefix(end + 1);
  }
  if (fields.size() % 5 != 0) return std::nullopt;
  std::vector<ListingRecord> records;
  for (std::size_t i = 0; i < fields.size(); i += 5) {
    const auto time = ModelNumber(fields[i + 1], true, INT32_MIN, INT32_MAX);
    const auto size = ModelNumber(fields[i + 2], true, INT64_MIN, INT64_MAX);
    const auto attr = ModelNumber(fields[i + 3], false, 0, UINT32_MAX);
    if (!time || !size || !attr) return std::nullopt;
    ListingRecord record;
    record.name = fields[i];
    record.time = static_cast<std::int32_t>(*time);
    record.size = static_cast<std::int64_t>(*size);
    record.attr = static_cast<std::uint32_t>(*attr);
    record.target = fields[i + 4];
    records.push_back(std::move(record));
  }
  return records;
}

std::optional<std::vector<ListingRecord>> Decode(std::string_view reply) {
  try {
    return orvane::client::DecodeListing(reply);
  } catch (const orvane::client::MalformedReply&) {
    return std::nullopt;
  }
}

std::string WithoutZeros(std::string text) {
  for (char& c : text) if (c == '\0') c = '0';
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto got = Decode(bytes);
  const auto want = ModelDecode(bytes);
  if (got != want) {
    std::fprintf(stderr, "decoder %s, model %s (%zu bytes)\n", got ? "accepts" : "rejects",
                 want ? "accepts" : "rejects", size);
    std::abort();
  }

  // The other direction: records as the agent writes them come back unchanged.
  FuzzedDataProvider input(data, size);
  std::vector<ListingRecord> records(input.ConsumeIntegralInRange(0, 4));
  std::string encoded;
  for (auto& record : records) {
    record.name = WithoutZeros(input.ConsumeRandomLengthString(64));
    record.time = input.ConsumeIntegral<std::int32_t>();
    record.size = input.ConsumeIntegral<std::int64_t>();
    record.attr = input.ConsumeIntegral<std::uint32_t>();
    record.target = WithoutZeros(input.ConsumeRandomLengthString(64));
    encoded += record.name + '\0' + std::to_string(record.time) + '\0' +
               std::to_string(record.size) + '\0' + std::to_string(record.attr) + '\0' +
               record.target + '\0';
  }
  if (Decode(encoded) != records) {
    std::fprintf(stderr, "%zu encoded records do not decode to themselves\n", records.size());
    std::abort();
  }
  return 0;
}
