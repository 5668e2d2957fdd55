// Terminal quoting of names: a table of names and the exact text GNU ls shows for
// them with --quoting-style=shell-escape, and every quoted text fed back to bash
// must give the name's bytes again.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "client/shell_quoting.h"
#include "tests/support/temp_dir.h"

namespace orvane::client {
namespace {

using namespace std::string_literals;

struct QuotingCase {
  const char* label;
  std::string name;
  std::string shown;
};

void PrintTo(const QuotingCase& c, std::ostream* os) { *os << c.label; }

// What bash makes of `printf %s TEXT`: the bytes a pasted name stands for.
std::string BashWords(const std::string& text) {
  testing::TempDir dir;
  testing::WriteFile(dir / "script", "printf %s " + text + "\n");
  const std::string command = "bash --norc --noprofile " + dir / "script";
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (pipe == nullptr) return "<bash did not start>";
  std::string out;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  return out;
}

class ClientShellQuotingTest : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(ClientShellQuotingTest, ShowsTheNameAsLsDoesAndBashReadsItBack) {
  const std::string shown = ShellEscape(GetParam().name);
  EXPECT_EQ(shown, GetParam().shown);
  EXPECT_EQ(BashWords(shown), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ClientShellQuotingTest,
    ::testing::Values(
        QuotingCase{"Plain", "report-2023.txt", "report-2023.txt"},
        QuotingCase{"Empty", "", "''"},
        QuotingCase{"LeadingDashAndAt", "-x@host", "-x@host"},
        QuotingCase{"Space", "a b", "'a b'"},
        QuotingCase{"SingleQuoteAlone", "it's", "\"it's\""},
        QuotingCase{"OnlyAQuote", "'", "\"'\""},
        QuotingCase{"SingleQuoteWithShellSpecial", "a'b$c", "'a'\\''b$c'"},
        QuotingCase{"DoubleQuotes", "say\"hi\"", "'say\"hi\"'"},
        QuotingCase{"Backslash", "bs\\x", "'bs\\x'"},
        QuotingCase{"ShellSpecials", "x=1;*?", "'x=1;*?'"},
        QuotingCase{"HashAndTildeOnlyFirst", "#a~b#", "'#a~b#'"},
        QuotingCase{"HashAndTildeInside", "a#b~", "a#b~"},
        QuotingCase{"BraceAlone", "{", "'{'"},
        QuotingCase{"BracesInAWord", "{a}", "{a}"},
        QuotingCase{"NewlineInside", "nl\nforged line", "'nl'$'\\n''forged line'"},
        QuotingCase{"NewlineFirst", "\nstart", "''$'\\n''start'"},
        QuotingCase{"NewlineLast", "end\n", "'end'$'\\n'"},
        QuotingCase{"LetterEscapes", "\a\b\t\v\f\r", "''$'\\a\\b\\t\\v\\f\\r'"},
        QuotingCase{"Escape", "esc\x1b[31mred", "'esc'$'\\033''[31mred'"},
        QuotingCase{"Delete", "del\x7f", "'del'$'\\177'"},
        QuotingCase{"InvalidHighBytes", "hi\xff\xfe", "'hi'$'\\377\\376'"},
        QuotingCase{"TruncatedSequence", "trunc\xc3", "'trunc'$'\\303'"},
        QuotingCase{"Latin1", "caf\xe9", "'caf'$'\\351'"},
        QuotingCase{"Surrogate", "\xed\xa0\x80", "''$'\\355\\240\\200'"},
        QuotingCase{"ValidUtf8", "caf\xc3\xa9 \xe2\x82\xac", "'caf\xc3\xa9 \xe2\x82\xac'"},
        QuotingCase{"ValidUtf8Bare", "\xf0\x9f\x98\x80na\xc3\xafve", "\xf0\x9f\x98\x80na\xc3\xafve"},
        QuotingCase{"C1Control", "c1\xc2\x9b" "2J", "'c1'$'\\302\\233''2J'"},
        QuotingCase{"LineSeparator", "\xe2\x80\xa8", "''$'\\342\\200\\250'"},
        QuotingCase{"Noncharacter", "\xef\xbf\xbe", "''$'\\357\\277\\276'"},
        QuotingCase{"QuotesThenNewline", "''\n", "''\\'''\\'''$'\\n'"},
        QuotingCase{"QuoteAfterEscape", "\x18'iQk", "''$'\\030'\\''iQk'"},
        // GNU ls 9.1 shows this one as '\004''l'..., which bash reads as a
        // backslash and digits; the $ of the first segment belongs there.
        QuotingCase{"QuoteAndEscapedLastByte", "\x04l\ra'\xec",
                    "''$'\\004''l'$'\\r''a'\\'''$'\\354'"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace orvane::client
