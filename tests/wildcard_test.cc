// WildcardMatch: a table of the byte rules, agreement with a plain recursive matcher
// on every short pattern and name, patterns that would blow up a naive matcher, and
// the reduction that bounds the work per entry whatever the pattern's length.
#include "fsops/wildcard.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

// Checks wildcard matching from two sides: tables of patterns with the result each must give, and
// a comparison with a slow recursive matcher over generated short inputs. The rows of MatchCase
// run as separate parameterised tests through WildcardMatch. The reduction tests build
// WildcardPattern directly, look at the form it keeps, and then check that matching with that form
// gives the same answer as WildcardMatch. Sizes at the limit are built from kLongest, so they
// follow the constant in the header.
struct MatchCase {
  std::string pattern;
  std::string name;
  bool match;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MatchCase; without it a failing row would be shown as the raw bytes of the object. PrintToString
// escapes bytes such as "\xFF" and an embedded NUL.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.pattern) << " vs " << ::testing::PrintToString(c.name);
}

class WildcardTableTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(WildcardTableTest, Matches) {
  const auto& c = GetParam();
  EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WildcardTableTest,
    ::testing::Values(MatchCase{"*", ".", true}, MatchCase{"*", "..", true},
                      MatchCase{"*", "any name", true}, MatchCase{"***", "x", true},
                      MatchCase{"*.*", ".", true}, MatchCase{"*.*", "..", true},
                      MatchCase{"*.*", "report.txt", true}, MatchCase{"*.*", "Makefile", false},
                      MatchCase{"", "x", false}, MatchCase{"?", "a", true},
                      MatchCase{"?", "ab", false}, MatchCase{"??", "\xC3\xA9", true},
                      MatchCase{"?", "\xC3\xA9", false}, MatchCase{"report*", "report.txt", true},
                      MatchCase{"report*", "Report.txt", false}, MatchCase{"*.TXT", "a.txt", false},
                      MatchCase{"a*b*c", "aXbYc", true}, MatchCase{"a*b*c", "aXbYcZ", false},
                      MatchCase{"*c", "abcbc", true}, MatchCase{"a*a", "a", false},
                      MatchCase{"[ab]", "a", false}, MatchCase{"[ab]", "[ab]", true},
                      MatchCase{"a\\*", "a\\zz", true}, MatchCase{"a\\*", "ab", false},
                      MatchCase{"x", "x\xFF", false}, MatchCase{"*\xFF", "x\xFF", true},
                      MatchCase{std::string("*\0", 2), "x", false},
                      MatchCase{"*a*a*a*a*a*a*a*a*b", std::string(5000, 'a'), false},
                      MatchCase{"*a*a*a*a*a*a*a*a*b", std::string(5000, 'a') + "b", true}),
    [](const auto& info) {
      // GoogleTest wants unique names of letters, digits and underscores, which raw patterns such
      // as "*.*" are not.
      return testing::NameOfText(info.param.pattern + " vs " + info.param.name, info.index);
    });

// Full backtracking, for comparison only.
bool Reference(std::string_view p, std::string_view n) {
  if (p.empty()) return n.empty();
  // A star either stands for nothing and is dropped, or takes one byte and stays. For "*b" and
  // "ab", dropping it fails on 'a', then taking 'a' leaves "*b" against "b", which matches.
  if (p[0] == '*') return Reference(p.substr(1), n) || (!n.empty() && Reference(p, n.substr(1)));
  // The emptiness test must come first, since it guards the read of n[0].
  return !n.empty() && (p[0] == '?' || p[0] == n[0]) && Reference(p.substr(1), n.substr(1));
}

// Every string of length 0..max over the alphabet.
std::vector<std::string> AllStrings(std::string_view alphabet, int max) {
  std::vector<std::string> out{""};
  for (std::size_t from = 0, len = 0; len < static_cast<std::size_t>(max); ++len) {
    // The end is fixed before the inner loop appends, so one round extends only the strings of the
    // previous length. Over "ab" with max 2 the rounds add "a", "b" and then "aa", "ab", "ba",
    // "bb".
    const std::size_t to = out.size();
    for (std::size_t i = from; i < to; ++i) {
      for (char c : alphabet) out.push_back(out[i] + c);
    }
    from = to;
  }
  return out;
}

TEST(WildcardTest, AgreesWithFullBacktrackingOnAllShortInputs) {
  // 1365 patterns (1+4+16+64+256+1024) against 127 names, the empty one included, make 173,355
  // pairs. Reference takes exponential time in the worst case, so raise these lengths with care.
  const auto patterns = AllStrings("ab*?", 5);
  const auto names = AllStrings("ab", 6);
  for (const auto& p : patterns) {
    for (const auto& n : names) {
      ASSERT_EQ(WildcardMatch(p, n), Reference(p, n)) << "pattern '" << p << "' name '" << n << "'";
    }
  }
}

struct ReductionCase {
  const char* name;
  std::string pattern;
  std::string reduced;
  // Tells an overlong pattern from an empty one, since both reduce to "".
  bool nothing;
};

// Each '*' after a byte other than '*', so the pattern keeps every one of them.
std::string Alternating(std::size_t fixed) {
  std::string out;
  // Two fixed bytes give "*a*a*", so the result has 2 * fixed + 1 bytes.
  for (std::size_t i = 0; i < fixed; ++i) out += "*a";
  return out + "*";
}

constexpr std::size_t kLongest = WildcardPattern::kLongestName;

// What each entry is matched against: its length, not the request's, bounds the
// work per entry.
TEST(WildcardReductionTest, RunsOfStarsBecomeOneAndOverlongPatternsMatchNothing) {
  const std::string stars(20'000'000, '*');
  // The limit counts literal bytes and '?', not stars: Alternating(kLongest) is kept whole at 2 *
  // kLongest + 1 bytes, while one more 'a' makes the pattern match nothing.
  const ReductionCase cases[] = {
      {"Empty", "", "", false},
      {"OneStar", "*", "*", false},
      {"RunsInside", "a**b***c", "a*b*c", false},
      {"RunsAroundQuestionMarks", "**?**?", "*?*?", false},
      {"TwentyMillionStars", stars, "*", false},
      {"StarsAroundAByte", stars + "x" + stars, "*x*", false},
      {"LongestName", std::string(kLongest, 'a'), std::string(kLongest, 'a'), false},
      {"LongestNameWithEveryStar", Alternating(kLongest), Alternating(kLongest), false},
      {"QuestionMarksToTheLimitThenStars", std::string(kLongest, '?') + stars,
       std::string(kLongest, '?') + "*", false},
      {"OneByteTooMany", std::string(kLongest + 1, 'a'), "", true},
      {"OneQuestionMarkTooMany", std::string(kLongest + 1, '?'), "", true},
      {"OneByteTooManyAmongStars", Alternating(kLongest + 1), "", true},
      {"FarTooManyBytes", std::string(20'000'000, 'a') + stars, "", true},
  };
  for (const ReductionCase& c : cases) {
    const WildcardPattern pattern(c.pattern);
    EXPECT_EQ(pattern.Reduced(), c.reduced) << c.name;
    EXPECT_EQ(pattern.MatchesNothing(), c.nothing) << c.name;
  }
}

TEST(WildcardReductionTest, MatchesAsTheWholePatternDoesUpToTheLongestName) {
  const std::string stars(1'000'000, '*');
  const std::string longest(kLongest, 'n');
  // One byte short of what kLongest question marks need, so it must fail even when stars follow
  // them.
  const std::string shorter(kLongest - 1, 'n');
  struct Case {
    std::string pattern;
    std::string name;
    bool match;
  };
  const Case cases[] = {
      {stars, "x", true},
      {stars, longest, true},
      {stars + "x" + stars, "axb", true},
      {stars + "x" + stars, "ab", false},
      {"a" + stars + "b" + stars + "c", "aXbYc", true},
      {"a" + stars + "b" + stars + "c", "aXbYcZ", false},
      {std::string(kLongest, '?') + stars, longest, true},
      {std::string(kLongest, '?') + stars, shorter, false},
      {stars + std::string(kLongest, 'n') + stars, longest, true},
      {std::string(kLongest + 1, '?'), longest, false},
      {std::string(kLongest + 1, '?') + stars, longest, false},
      {stars + std::string(kLongest + 1, 'n'), longest, false},
  };
  for (const Case& c : cases) {
    // Reports sizes instead of the texts, as a pattern here can run to millions of bytes.
    EXPECT_EQ(WildcardPattern(c.pattern).Matches(c.name), c.match)
        << c.pattern.size() << "-byte pattern, " << c.name.size() << "-byte name";
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match);
  }
  // A default-constructed pattern behaves like the empty pattern, which does not match "x" either.
  EXPECT_FALSE(WildcardPattern().Matches("x"));
}

TEST(WildcardTest, OnlyStarAndQuestionMarkMakeASearch) {
  EXPECT_TRUE(HasWildcard("/srv/*/x"));
  EXPECT_TRUE(HasWildcard("a?"));
  // Brackets and backslashes are ordinary bytes here, in line with the table above, where "[ab]"
  // matches the name "[ab]" and not "a".
  EXPECT_FALSE(HasWildcard("/srv/[x]/a\\b"));
  EXPECT_FALSE(HasWildcard(""));
}

}  // namespace
}  // namespace orvane
