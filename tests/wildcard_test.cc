// WildcardMatch: a table of the byte rules, agreement with a plain recursive matcher
// on every short pattern and name, and patterns that would blow up a naive matcher.
#include "fsops/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

struct MatchCase {
  std::string pattern;
  std::string name;
  bool match;
};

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
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Full backtracking, for comparison only.
bool Reference(std::string_view p, std::string_view n) {
  if (p.empty()) return n.empty();
  if (p[0] == '*') return Reference(p.substr(1), n) || (!n.empty() && Reference(p, n.substr(1)));
  return !n.empty() && (p[0] == '?' || p[0] == n[0]) && Reference(p.substr(1), n.substr(1));
}

// Every string of length 0..max over the alphabet.
std::vector<std::string> AllStrings(std::string_view alphabet, int max) {
  std::vector<std::string> out{""};
  for (std::size_t from = 0, len = 0; len < static_cast<std::size_t>(max); ++len) {
    const std::size_t to = out.size();
    for (std::size_t i = from; i < to; ++i) {
      for (char c : alphabet) out.push_back(out[i] + c);
    }
    from = to;
  }
  return out;
}

TEST(WildcardTest, AgreesWithFullBacktrackingOnAllShortInputs) {
  const auto patterns = AllStrings("ab*?", 5);
  const auto names = AllStrings("ab", 6);
  for (const auto& p : patterns) {
    for (const auto& n : names) {
      ASSERT_EQ(WildcardMatch(p, n), Reference(p, n)) << "pattern '" << p << "' name '" << n << "'";
    }
  }
}

TEST(WildcardTest, OnlyStarAndQuestionMarkMakeASearch) {
  EXPECT_TRUE(HasWildcard("/srv/*/x"));
  EXPECT_TRUE(HasWildcard("a?"));
  EXPECT_FALSE(HasWildcard("/srv/[x]/a\\b"));
  EXPECT_FALSE(HasWildcard(""));
}

}  // namespace
}  // namespace orvane
