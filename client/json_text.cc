// JSON text for listings, written by hand: the shapes are fixed and small.
#include "client/json_text.h"

#include "base/hex_escape.h"
#include "client/time_text.h"
#include "client/utf8.h"

namespace orvane::client {

namespace {

void AppendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7F) {
    out += "\\u00";
    AppendHexByte(out, c);
    return;
  }
  out += static_cast<char>(c);
}

void AppendBytesField(std::string& out, std::string_view key, std::string_view bytes) {
  out += '"';
  out += key;
  out += "\":";
  AppendJsonString(out, bytes);
  if (!IsValidUtf8(bytes)) {
    out += ",\"";
    out += key;
    out += "_hex\":\"";
    out += HexBytes(bytes);
    out += '"';
  }
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = Utf8SequenceLength(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void AppendJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = Utf8SequenceLength(bytes, at);
    if (length == 0) {
      out += "\\ufffd";
      ++at;
    } else if (length == 1) {
      AppendEscaped(out, static_cast<unsigned char>(bytes[at]));
      ++at;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  out += '"';
}

std::string HexBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  AppendHexBytes(out, bytes);
  return out;
}

std::string RecordToJson(const ListingRecord& record) {
  std::string out = "{";
  AppendBytesField(out, "name", record.name);
  out += ",\"time\":" + std::to_string(record.time);
  out += ",\"time_utc\":\"" + FormatUtc(record.time) + '"';
  out += ",\"size\":" + std::to_string(record.size);
  out += ",\"attr\":" + std::to_string(record.attr);
  out += ",\"attributes\":[";
  const std::vector<std::string> names = AttributeNames(record.attr);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    out += '"' + names[i] + '"';
  }
  out += "],";
  AppendBytesField(out, "target", record.target);
  out += '}';
  return out;
}

std::string ListingToJson(const std::vector<ListingRecord>& records) {
  if (records.empty()) return "[]\n";
  std::string out = "[\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    out += "  " + RecordToJson(records[i]);
    out += i + 1 < records.size() ? ",\n" : "\n";
  }
  out += "]\n";
  return out;
}

}  // namespace orvane::client
