// Shell-escape quoting in two passes: the first reads the name into pieces and
// decides the form (bare, double or single quotes), the second writes it.
#include "client/shell_quoting.h"

#include <cstdint>
#include <vector>

#include "client/utf8.h"

namespace orvane::client {

namespace {

// One character of the name (an ASCII byte, a printable UTF-8 sequence) or one
// byte to be written as an escape.
struct Piece {
  std::string_view bytes;
  bool escape = false;
  bool forces_quotes = false;
  // Fits inside double quotes as it is; decides whether "it's" may stay readable.
  bool plain_in_double_quotes = false;
};

// Characters that are never special to a shell, wherever they stand.
bool IsSafe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("%+,-./:]_@").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsShellSpecial(unsigned char c) {
  return std::string_view("!\"$&()*;<=>[^`|?\\").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// Code points a terminal may act on or that end a line although printable-looking:
// C1 controls, the line and paragraph separators, and noncharacters.
bool IsUnprintable(std::uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
         (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

Piece AsciiPiece(std::string_view name, std::size_t at) {
  Piece piece{name.substr(at, 1)};
  const auto c = static_cast<unsigned char>(name[at]);
  if (c < 0x20 || c == 0x7F) {
    piece.escape = piece.forces_quotes = true;
  } else if (IsSafe(c)) {
    piece.plain_in_double_quotes = true;
  } else if (c == ' ' || c == '\'') {
    piece.forces_quotes = piece.plain_in_double_quotes = true;
  } else if (c == '#' || c == '~') {
    // A comment or a home directory only at the start of a word.
    piece.forces_quotes = piece.plain_in_double_quotes = at == 0;
  } else if (c == '{' || c == '}') {
    // A brace alone is a reserved word.
    piece.forces_quotes = piece.plain_in_double_quotes = name.size() == 1;
  } else if (IsShellSpecial(c)) {
    piece.forces_quotes = true;
  }
  return piece;
}

std::vector<Piece> ReadPieces(std::string_view name) {
  std::vector<Piece> pieces;
  for (std::size_t at = 0; at < name.size();) {
    if (static_cast<unsigned char>(name[at]) < 0x80) {
      pieces.push_back(AsciiPiece(name, at++));
      continue;
    }
    const std::size_t length = Utf8SequenceLength(name, at);
    const bool printable = length > 0 && !IsUnprintable(Utf8CodePoint(name.substr(at, length)));
    if (printable) {
      pieces.push_back(Piece{name.substr(at, length), false, false, true});
      at += length;
      continue;
    }
    for (const std::size_t end = at + (length > 0 ? length : 1); at < end; ++at) {
      pieces.push_back(Piece{name.substr(at, 1), true, true, false});
    }
  }
  return pieces;
}

void AppendEscape(std::string& out, unsigned char c) {
  out += '\\';
  switch (c) {
    case '\0': out += '0'; return;
    case '\a': out += 'a'; return;
    case '\b': out += 'b'; return;
    case '\t': out += 't'; return;
    case '\n': out += 'n'; return;
    case '\v': out += 'v'; return;
    case '\f': out += 'f'; return;
    case '\r': out += 'r'; return;
    default: break;
  }
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

// '...' with each escape in a $'...' segment and each single quote as \'.
std::string SingleQuoted(const std::vector<Piece>& pieces) {
  std::string out = "'";
  bool in_escapes = false;
  for (const Piece& piece : pieces) {
    if (piece.escape) {
      if (!in_escapes) out += "'$'";
      in_escapes = true;
      AppendEscape(out, static_cast<unsigned char>(piece.bytes[0]));
    } else if (piece.bytes == "'") {
      out += "'\\''";
      in_escapes = false;
    } else {
      if (in_escapes) out += "''";
      in_escapes = false;
      out += piece.bytes;
    }
  }
  out += '\'';
  return out;
}

}  // namespace

std::string TerminalText(std::string_view text) {
  for (const Piece& piece : ReadPieces(text)) {
    if (piece.escape) return ShellEscape(text);
  }
  return std::string(text);
}

std::string ShellEscape(std::string_view name) {
  if (name.empty()) return "''";
  const std::vector<Piece> pieces = ReadPieces(name);
  bool needs_quotes = false;
  bool all_plain_in_double_quotes = true;
  for (const Piece& piece : pieces) {
    needs_quotes = needs_quotes || piece.forces_quotes;
    all_plain_in_double_quotes = all_plain_in_double_quotes && piece.plain_in_double_quotes;
  }
  if (!needs_quotes) return std::string(name);
  if (all_plain_in_double_quotes && name.find('\'') != std::string_view::npos) {
    return '"' + std::string(name) + '"';
  }
  return SingleQuoted(pieces);
}

}  // namespace orvane::client
