// JSON text for listings through nlohmann::ordered_json, which keeps the keys in
// the order they are set. Its dump() differs from the text scripts have always read
// in two ways: it writes DEL (0x7f) raw, and it has no way to turn each byte that is
// not UTF-8 into one \ufffd escape (it wants valid UTF-8, or replaces whole
// sequences with a raw U+FFFD). So a field's bytes are cleaned before dump(): each
// bad byte and each DEL becomes DEL and a tag letter, and after dump() each such
// pair becomes its escape. The pairs are the only DEL bytes in the text dump()
// writes: DEL is not escaped by it, and no multi-byte UTF-8 sequence holds 0x7f.
#include "client/json_text.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/hex_escape.h"
#include "client/time_text.h"
#include "client/utf8.h"

namespace orvane::client {

namespace {

using Json = nlohmann::ordered_json;

constexpr char kMark = '\x7f';
constexpr char kBadByteTag = 'b';
constexpr char kDeleteTag = 'd';

// The bytes as valid UTF-8 for dump(), with the marked pairs described above.
// Sets valid to whether the bytes were valid UTF-8 as they came.
std::string Clean(std::string_view bytes, bool& valid) {
  std::string out;
  out.reserve(bytes.size());
  valid = true;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = Utf8SequenceLength(bytes, at);
    if (length == 0 || bytes[at] == kMark) {
      valid = valid && length != 0;
      out += kMark;
      out += length == 0 ? kBadByteTag : kDeleteTag;
      ++at;
      continue;
    }
    out.append(bytes.substr(at, length));
    at += length;
  }
  return out;
}

std::string Dump(const Json& value) {
  std::string text = value.dump();
  if (text.find(kMark) == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != kMark || at + 1 == text.size()) {
      out += text[at];
      continue;
    }
    ++at;
    out += text[at] == kBadByteTag ? "\\ufffd" : "\\u007f";
  }
  return out;
}

void SetBytesField(Json& object, const std::string& key, std::string_view bytes) {
  bool valid = true;
  object[key] = Clean(bytes, valid);
  if (valid) return;
  std::string hex;
  hex.reserve(bytes.size() * 2);
  AppendHexBytes(hex, bytes);
  object[key + "_hex"] = hex;
}

}  // namespace

std::string RecordToJson(const ListingRecord& record) {
  Json object = Json::object();
  SetBytesField(object, "name", record.name);
  object["time"] = record.time;
  object["time_utc"] = FormatUtc(record.time);
  object["size"] = record.size;
  object["attr"] = record.attr;
  object["attributes"] = AttributeNames(record.attr);
  SetBytesField(object, "target", record.target);
  return Dump(object);
}

std::string ListingToJson(const std::vector<ListingRecord>& records) {
  if (records.empty()) return "[]\n";
  std::string out = "[\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string record = RecordToJson(records[i]);
    // Room for the record, its line's ends and the closing "]\n": a single large
    // record then costs one buffer beside its own.
    const std::size_t needed = out.size() + record.size() + 7;
    if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
    out += "  ";
    out += record;
    out += i + 1 < records.size() ? ",\n" : "\n";
  }
  out += "]\n";
  return out;
}

}  // namespace orvane::client
