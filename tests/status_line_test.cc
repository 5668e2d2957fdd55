// The status line systemd shows for the service: the listening addresses, whom
// the settings let in, and the counts, grouped by thousands.
#include "app/status_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/settings.h"
#include "base/start_error.h"

namespace orvane {
namespace {

// Rows of this type feed StatusLine its three inputs and hold the complete text expected back, so
// a change to any word, separator or plural in the status line has to be made in the table too. An
// empty ServiceScope stands for the default settings, which read as "this host only; local users:
// root".
struct StatusCase {
  std::vector<std::string> listening;
  ServiceScope scope;
  ServerCounts counts;
  const char* line;
};

TEST(StatusLineTest, NamesWhereAndWhomItServesAndItsCounts) {
  const std::vector<std::string> one = {"0.0.0.0:4532"};
  // The fourth row's allowed list mixes blanks, a tab and an empty item, which must come out as
  // three entries joined by ", "; root is listed although the setting names only alice and 1001.
  // Counts cover both sides of the first comma (999 and 1,000), the singular at 1, and the largest
  // 64-bit value.
  const StatusCase cases[] = {
      {one, {}, {2, 1204, 3},
       "serving on 0.0.0.0:4532 (this host only; local users: root); 2 connections, "
       "1,204 requests, 3 refused"},
      {one, {}, {1, 1, 1},
       "serving on 0.0.0.0:4532 (this host only; local users: root); 1 connection, "
       "1 request, 1 refused"},
      {one, {}, {0, 0, 0},
       "serving on 0.0.0.0:4532 (this host only; local users: root); 0 connections, "
       "0 requests, 0 refused"},
      {{"10.0.0.7:4532", "[::1]:4600"}, {" 10.0.0.5,,192.168.10.0/24\t127.0.0.1 ", "alice, 1001", true},
       {12, 1234567, 1000},
       "serving on 10.0.0.7:4532, [::1]:4600 (allowed: 10.0.0.5, 192.168.10.0/24, 127.0.0.1; "
       "local users: root, alice, 1001; read-only); 12 connections, 1,234,567 requests, "
       "1,000 refused"},
      {one, {"any", "any", false}, {0, 999, 18446744073709551615u},
       "serving on 0.0.0.0:4532 (every peer; local users: any); 0 connections, 999 requests, "
       "18,446,744,073,709,551,615 refused"},
  };
  for (const StatusCase& c : cases) {
    EXPECT_EQ(StatusLine(c.listening, c.scope, c.counts), c.line);
  }
}

TEST(StatusLineTest, ListeningTextsTakeThePortsTheSocketsGot) {
  in_addr loopback{};
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  in6_addr any6{};
  EXPECT_EQ(ListeningTexts({}, {4532}), std::vector<std::string>{"0.0.0.0:4532"});
  // Ports pair with endpoints by position: the first endpoint asks for port 0, so its text must
  // show 40001 from the second list.
  EXPECT_EQ(ListeningTexts({Endpoint(loopback, 0), Endpoint(any6, 4532)}, {40001, 4532}),
            (std::vector<std::string>{"127.0.0.1:40001", "[::]:4532"}));
}

struct YesNoCase {
  const char* setting;
  // Returned for an empty setting; the other rows set it opposite to the expected value, so merely
  // returning the fallback fails them.
  bool fallback;
  bool value;
};

TEST(YesNoSettingTest, ReadsTheSameWordsInAnyCase) {
  const YesNoCase cases[] = {
      {"", false, false},   {"", true, true},      {"1", false, true},   {"yes", false, true},
      {"true", false, true}, {"on", false, true},  {"YES", false, true}, {"True", false, true},
      {"oN", false, true},  {"0", true, false},    {"no", true, false},  {"false", true, false},
      {"off", true, false}, {"OFF", true, false},  {"No", true, false},  {"FaLsE", true, false},
  };
  for (const YesNoCase& c : cases) {
    EXPECT_EQ(ParseYesNo("ORVANE_READ_ONLY", c.setting, c.fallback), c.value)
        << "'" << c.setting << "' with default " << c.fallback;
  }
}

TEST(YesNoSettingTest, AnythingElseFailsTheStartNamingTheValue) {
  // " yes" and "yes " are refused because blanks are not trimmed, and "00" because only the exact
  // word "0" counts.
  const char* const bad[] = {"maybe", " yes", "yes ", "2", "00", "y", "n", "enabled", "ja",
                             "o\xC3\xB1", "-1"};
  for (const char* setting : bad) {
    for (const char* variable : {"ORVANE_READ_ONLY", "ORVANE_READ_AHEAD"}) {
      try {
        ParseYesNo(variable, setting, false);
        ADD_FAILURE() << variable << "=" << setting << " was accepted";
      } catch (const StartError& error) {
        // The std::string operand makes this compare text rather than pointers.
        EXPECT_EQ(error.what(), std::string("Invalid ") + variable + " value: " + setting);
      }
    }
  }
}

}  // namespace
}  // namespace orvane
