/*
 * Writes bytes as hex digits or as escapes. EscapedSize alone picks the form and AppendEscaped
 * switches on its answer, so a size worked out beforehand matches what is appended.
 */
#include "base/hex_escape.h"

namespace orvane {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(std::string& out, unsigned char byte) {
  // The high four bits go first: 0x0a picks digit 0, then digit 10, giving "0a".
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

}  // namespace

void AppendHexBytes(std::string& out, std::string_view bytes) {
  for (const char c : bytes) AppendHexByte(out, static_cast<unsigned char>(c));
}

std::size_t EscapedSize(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte == '"' || byte == '\\') return 2;
  if (byte < 0x20 || byte >= 0x7f) return 4;
  return 1;
}

void AppendEscaped(std::string& out, char c) {
  switch (EscapedSize(c)) {
    case 1:
      out += c;
      break;
    case 2:
      out += '\\';
      out += c;
      break;
    default:
      out += "\\x";
      AppendHexByte(out, static_cast<unsigned char>(c));
  }
}

}  // namespace orvane
