// Shell-escape quoting in two passes over the name's pieces: the first decides the
// form (bare, double or single quotes), the second writes it.
#include "client/shell_quoting.h"

#include <cstdint>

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

// Calls visit(piece) for each piece of the name in order. Pieces are made as they
// are visited, so quoting a name of any length needs no memory beyond its text.
template <typename Visit>
void ForEachPiece(std::string_view name, Visit&& visit) {
  for (std::size_t at = 0; at < name.size();) {
    if (static_cast<unsigned char>(name[at]) < 0x80) {
      visit(AsciiPiece(name, at++));
      continue;
    }
    const std::size_t length = Utf8SequenceLength(name, at);
    const bool printable = length > 0 && !IsUnprintable(Utf8CodePoint(name.substr(at, length)));
    if (printable) {
      visit(Piece{name.substr(at, length), false, false, true});
      at += length;
      continue;
    }
    for (const std::size_t end = at + (length > 0 ? length : 1); at < end; ++at) {
      visit(Piece{name.substr(at, 1), true, true, false});
    }
  }
}

// Counts what would be appended, so that a quoted text is sized before it is written.
struct Length {
  std::size_t bytes = 0;
  Length& operator+=(char) { ++bytes; return *this; }
  Length& operator+=(std::string_view text) { bytes += text.size(); return *this; }
};

template <typename Out>
void AppendEscape(Out& out, unsigned char c) {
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
template <typename Out>
void AppendSingleQuoted(Out& out, std::string_view name) {
  out += '\'';
  bool in_escapes = false;
  ForEachPiece(name, [&](const Piece& piece) {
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
  });
  out += '\'';
}

}  // namespace

std::string TerminalText(std::string_view text) {
  bool escapes = false;
  ForEachPiece(text, [&](const Piece& piece) { escapes = escapes || piece.escape; });
  if (!escapes) return std::string(text);
  return ShellEscape(text);
}

template <typename Out>
void AppendQuoted(Out& out, std::string_view name) {
  if (name.empty()) {
    out += "''";
    return;
  }
  bool needs_quotes = false;
  bool all_plain_in_double_quotes = true;
  ForEachPiece(name, [&](const Piece& piece) {
    needs_quotes = needs_quotes || piece.forces_quotes;
    all_plain_in_double_quotes = all_plain_in_double_quotes && piece.plain_in_double_quotes;
  });
  if (!needs_quotes) {
    out += name;
  } else if (all_plain_in_double_quotes && name.find('\'') != std::string_view::npos) {
    out += '"';
    out += name;
    out += '"';
  } else {
    AppendSingleQuoted(out, name);
  }
}

std::size_t ShellEscapedSize(std::string_view name) {
  Length length;
  AppendQuoted(length, name);
  return length.bytes;
}

void AppendShellEscape(std::string& out, std::string_view name) { AppendQuoted(out, name); }

std::string ShellEscape(std::string_view name) {
  std::string out;
  out.reserve(ShellEscapedSize(name));
  AppendQuoted(out, name);
  return out;
}

}  // namespace orvane::client
