// The allow setting: block parsing, the three admission modes, and the rate limit
// of refusal lines under an injected clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/start_error.h"
#include "server/allow_list.h"
#include "server/peer_check.h"
#include "server/refusal_log.h"
#include "tests/support/case_name.h"

namespace orvane {
namespace {

// Tests three layers: ParseBlock on one entry, PeerCheck on a whole setting, and RefusalLog with a
// fake writer and clock. The first two are tables whose rows state either a result or a rejection
// and lend their text to the test's name. The log tests set the time with At, cause refusals with
// Refuse, run the periodic work with Tick and then inspect the captured lines. They hold the log
// to one line per second at most, with each refusal either named or counted.
struct BlockCase {
  const char* entry;
  std::optional<Ipv4Block> expected;  // nothing: rejected
};

// gtest finds this by argument-dependent lookup, so it must stay in the type's namespace. Without
// it a failing row would be printed as raw bytes, pointer included.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.entry); }

class ParseBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ParseBlockTest, ParsesStrictly) {
  EXPECT_EQ(ParseBlock(GetParam().entry), GetParam().expected) << GetParam().entry;
}

constexpr std::uint32_t kHost = 0xffffffff;

INSTANTIATE_TEST_SUITE_P(
    Entries, ParseBlockTest,
    ::testing::Values(
        BlockCase{"10.0.0.5", Ipv4Block{0x0a000005, kHost}},
        BlockCase{"192.168.10.0/24", Ipv4Block{0xc0a80a00, 0xffffff00}},
        BlockCase{"192.168.10.77/24", Ipv4Block{0xc0a80a00, 0xffffff00}},  // host bits cleared
        BlockCase{"10.1.2.3/0", Ipv4Block{0, 0}},
        BlockCase{"0.0.0.0/0", Ipv4Block{0, 0}},
        BlockCase{"1.2.3.4/32", Ipv4Block{0x01020304, kHost}},
        BlockCase{"172.16.0.0/12", Ipv4Block{0xac100000, 0xfff00000}},
        BlockCase{"255.255.255.255", Ipv4Block{kHost, kHost}},
        BlockCase{"0.0.0.0", Ipv4Block{0, kHost}},
        BlockCase{"", std::nullopt},
        BlockCase{"10.0.0.256", std::nullopt},
        BlockCase{"1000.0.0.1", std::nullopt},
        BlockCase{"10.0.0", std::nullopt},
        BlockCase{"10.0.0.0.1", std::nullopt},
        BlockCase{"10..0.1", std::nullopt},
        BlockCase{"10.0.0.", std::nullopt},
        BlockCase{".10.0.0.1", std::nullopt},
        BlockCase{"1.2.3.4/", std::nullopt},
        BlockCase{"/8", std::nullopt},
        BlockCase{"1.2.3.4/33", std::nullopt},
        BlockCase{"1.2.3.4/-1", std::nullopt},
        BlockCase{"1.2.3.4/8/8", std::nullopt},
        BlockCase{"1.2.3.4/24x", std::nullopt},
        BlockCase{"1.2.3.4x", std::nullopt},
        BlockCase{"010.0.0.1", std::nullopt},  // octal to some tools, decimal to others
        BlockCase{"1.2.3.4/08", std::nullopt},
        BlockCase{"0x7f.0.0.1", std::nullopt},
        BlockCase{"+1.2.3.4", std::nullopt},
        BlockCase{"1.2.3.-4", std::nullopt},
        BlockCase{"localhost", std::nullopt},
        BlockCase{"::1", std::nullopt}),
    testing::NameBy<&BlockCase::entry>());

// The address stays in network byte order, which is why Admits converts it before looking at an
// octet.
sockaddr_in SocketAddress(const char* address) {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  EXPECT_EQ(::inet_pton(AF_INET, address, &socket_address.sin_addr), 1) << address;
  return socket_address;
}

// This host's addresses in these cases: loopback and this one.
constexpr const char* kLocal = "192.0.2.1";

// Where the peer runs is found by the listener; here it is told.
bool Admits(const PeerCheck& check, const char* peer) {
  const in_addr address = SocketAddress(peer).sin_addr;
  const bool on_this_host = (ntohl(address.s_addr) >> 24) == 127 || std::string_view(peer) == kLocal;
  return check.Admits(address, on_this_host);
}

// When bad_entry is set the two peer lists are not looked at, so malformed rows leave them empty.
struct SettingCase {
  const char* setting;
  const char* bad_entry;  // nullptr: the setting is valid
  std::vector<const char*> admitted;
  std::vector<const char*> refused;
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.setting); }

class PeerCheckParseTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(PeerCheckParseTest, AdmitsExactlyWhatTheSettingSays) {
  const auto& c = GetParam();
  if (c.bad_entry != nullptr) {
    try {
      // The result is dropped, as only the throw matters. An exception of another type passes the
      // handler below and fails the test in gtest.
      PeerCheck::Parse(c.setting);
      ADD_FAILURE() << "accepted: " << c.setting;
    } catch (const StartError& failure) {
      EXPECT_EQ(std::string(failure.what()), std::string("Invalid ORVANE_ALLOW entry: ") + c.bad_entry);
    }
    return;
  }
  const PeerCheck check = PeerCheck::Parse(c.setting);
  for (const char* peer : c.admitted) EXPECT_TRUE(Admits(check, peer)) << peer;
  for (const char* peer : c.refused) EXPECT_FALSE(Admits(check, peer)) << peer;
}

const std::vector<const char*> kThisHost = {"127.0.0.1", "127.8.9.10", "127.255.255.255", kLocal};
const std::vector<const char*> kOutsiders = {"10.9.0.2", "192.0.2.2", "128.0.0.1", "0.0.0.0"};

INSTANTIATE_TEST_SUITE_P(
    Settings, PeerCheckParseTest,
    ::testing::Values(
        // No entry at all: protected mode.
        SettingCase{"", nullptr, kThisHost, kOutsiders},
        SettingCase{" \t  ", nullptr, kThisHost, kOutsiders},
        SettingCase{" , ,", nullptr, kThisHost, kOutsiders},
        SettingCase{"any", nullptr, {"10.9.0.2", "8.8.8.8", "127.0.0.1", kLocal}, {}},
        SettingCase{"  any\t", nullptr, {"10.9.0.2"}, {}},
        // A list is exact: the host itself only when listed.
        SettingCase{"10.0.0.5, 192.168.10.0/24", nullptr,
                    {"10.0.0.5", "192.168.10.0", "192.168.10.255"},
                    {"10.0.0.4", "10.0.0.6", "192.168.11.0", "192.168.9.255", "127.0.0.1", kLocal}},
        SettingCase{"10.0.0.5 192.168.10.0/24", nullptr, {"10.0.0.5", "192.168.10.9"}, {"127.0.0.1"}},
        SettingCase{",10.0.0.5,,\t192.168.10.0/24,", nullptr, {"10.0.0.5", "192.168.10.9"}, {"10.0.0.6"}},
        SettingCase{"127.0.0.1, 10.0.0.5", nullptr, {"127.0.0.1", "10.0.0.5"}, {"127.0.0.2", kLocal}},
        SettingCase{"0.0.0.0/0", nullptr, {"10.9.0.2", "255.255.255.255", "0.0.0.0"}, {}},
        SettingCase{"10.9.0.2/32", nullptr, {"10.9.0.2"}, {"10.9.0.3", "10.9.0.1"}},
        // Malformed: the first bad entry is named.
        SettingCase{"10.0.0.256", "10.0.0.256", {}, {}},
        SettingCase{"10.0.0.5, 10.0.0", "10.0.0", {}, {}},
        SettingCase{"1.2.3.4/", "1.2.3.4/", {}, {}},
        SettingCase{"/8", "/8", {}, {}},
        SettingCase{"10.0.0.0/33 junk", "10.0.0.0/33", {}, {}},
        SettingCase{"any, 10.0.0.5", "any", {}, {}},
        SettingCase{"10.0.0.5 any", "any", {}, {}},
        SettingCase{"any any", "any", {}, {}},
        SettingCase{"ANY", "ANY", {}, {}},
        SettingCase{"10.0.0.5;10.0.0.6", "10.0.0.5;10.0.0.6", {}, {}},
        SettingCase{"backup.example", "backup.example", {}, {}}),
    testing::NameBy<&SettingCase::setting>());

// Refusal lines ----------------------------------------------------------------

class RefusalLogTest : public ::testing::Test {
 protected:
  // Both lambdas use members declared after log_, which do not exist yet while it is being
  // constructed, so RefusalLog's constructor must not call them. Returning false tells the log
  // that the line was not taken.
  RefusalLog log_{[this](std::string_view line) {
                    if (full_) return false;
                    lines_.emplace_back(line);
                    return true;
                  },
                  [this] { return now_; }};
  bool full_ = false;  // the writer takes no line at once

  // Sets the clock to t after its epoch and does not advance it by t, so successive calls in a
  // test need rising values.
  void At(std::chrono::milliseconds t) { now_ = std::chrono::steady_clock::time_point(t); }
  void Refuse(const char* address) { log_.Refused(SocketAddress(address).sin_addr); }

  std::vector<std::string> lines_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

using std::chrono::milliseconds;

TEST_F(RefusalLogTest, FirstRefusalIsReportedAtOnceWithHowToAllowIt) {
  Refuse("10.9.0.2");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            "orvane-proxy: refused connection from 10.9.0.2 (not allowed; add it to ORVANE_ALLOW)");
}

TEST_F(RefusalLogTest, BurstGivesOneLineThenItsCountOnTheNextLine) {
  // The first refusal must be written even at the clock's epoch, so a last-line time of zero
  // cannot pass for a recent line.
  At(milliseconds(0));
  Refuse("10.9.0.2");
  for (int i = 0; i < 3; ++i) {
    At(milliseconds(100 * (i + 1)));
    Refuse("10.9.0.3");
  }
  // At 300 ms a tick must hold the count back, as the second begun by the first line is not over.
  log_.Tick();
  ASSERT_EQ(lines_.size(), 1u);
  At(milliseconds(999));
  Refuse("10.9.0.4");
  ASSERT_EQ(lines_.size(), 1u);
  // Exactly 1000 ms is already enough. The refusals at 100, 200, 300 and 999 ms went unshown,
  // which makes the 4 on this line.
  At(milliseconds(1000));
  Refuse("10.9.0.5");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1],
            "orvane-proxy: refused connection from 10.9.0.5 (not allowed; add it to ORVANE_ALLOW); "
            "4 more refusals not shown");
}

TEST_F(RefusalLogTest, TickReportsACountLeftBehindOnceTheIntervalIsOver) {
  At(milliseconds(0));
  Refuse("10.9.0.2");
  At(milliseconds(10));
  Refuse("10.9.0.2");
  // 990 ms is still inside the second that began with the line at 0, and 1010 ms is past it; a
  // count of one takes the singular "refusal".
  At(milliseconds(990));
  log_.Tick();
  ASSERT_EQ(lines_.size(), 1u);
  At(milliseconds(1010));
  log_.Tick();
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1], "orvane-proxy: 1 more refusal not shown");
  At(milliseconds(60'000));
  log_.Tick();
  EXPECT_EQ(lines_.size(), 2u);  // nothing left to tell
  Refuse("10.9.0.7");            // a quiet spell ends the limit
  EXPECT_EQ(lines_.size(), 3u);
}

// A line the writer turns down must not lose its refusal: the one at 0 and the one at 1500 ms both
// stay counted until the writer accepts again, giving 2.
TEST_F(RefusalLogTest, LinesTheWriterCannotTakeAtOnceAreCountedOnTheNext) {
  At(milliseconds(0));
  full_ = true;
  Refuse("10.9.0.2");
  At(milliseconds(1000));
  log_.Tick();  // nothing counted yet is only the refusal whose line was not taken
  At(milliseconds(1500));
  Refuse("10.9.0.3");
  full_ = false;
  // 1500 ms after the last attempt, so the interval is over whether or not a line that was not
  // taken starts one.
  At(milliseconds(3000));
  log_.Tick();
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "orvane-proxy: 2 more refusals not shown");
}

// The first number in a line, or 0 when it names an address only.
std::uint64_t UnshownIn(const std::string& line) {
  // Matches "refusal" and "refusals" alike, so both forms of the count are read.
  const std::size_t more = line.find(" more refusal");
  if (more == std::string::npos) return 0;
  // Starting at more - 1 steps over the space that begins the match and finds the one before the
  // number: in "; 4 more refusals" start lands on the 4.
  std::size_t start = line.rfind(' ', more - 1) + 1;
  std::uint64_t count = 0;
  std::from_chars(line.data() + start, line.data() + more, count);
  return count;
}

// Refusals fall at 0 to 9999 ms, so lines can come at 0, 1000 and so on to 9000, which is ten, and
// the closing tick adds one: hence the bound of 11.
TEST_F(RefusalLogTest, ScanIsLimitedToOneLinePerSecondAndEveryRefusalIsCounted) {
  constexpr int kRefusals = 10'000;  // 1 ms apart: ten seconds of scanning
  for (int i = 0; i < kRefusals; ++i) {
    At(milliseconds(i));
    Refuse("10.9.0.2");
    log_.Tick();
  }
  // More than a second after the last refusal, so the tick can flush whatever was counted since
  // the last line; without it the sum would fall short.
  At(milliseconds(kRefusals + 1000));
  log_.Tick();
  EXPECT_LE(lines_.size(), 11u);
  std::uint64_t accounted = 0;
  for (const std::string& line : lines_) {
    // A line naming an address accounts for that refusal as well as its count, a tick's line for
    // its count alone; the comparison adds 1 or 0.
    accounted += UnshownIn(line) + (line.find("refused connection from") != std::string::npos);
  }
  EXPECT_EQ(accounted, static_cast<std::uint64_t>(kRefusals));
}

}  // namespace
}  // namespace orvane
