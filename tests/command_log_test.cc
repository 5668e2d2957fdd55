// The command record: which requests leave a line at each level, the exact line for
// each command and outcome, quoting that no path can break out of, the cap on what
// a line shows of a path, and whole lines from many threads at once, refusal lines
// included.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/start_error.h"
#include "base/unique_fd.h"
#include "server/command_log.h"
#include "server/error_writer.h"
#include "server/orvane_proxy.h"
#include "server/refusal_log.h"
#include "tests/support/in_process_service.h"
#include "tests/support/pipe.h"
#include "tests/support/raw_peer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Everything written to a pipe, read as it comes. The pipe holds one page, so a
// longer line reaches it in parts, and only the writer's lock keeps others out in
// between.
class PipeCapture {
 public:
  PipeCapture() {
    testing::Pipe pipe = testing::MakePipe();
    read_end_ = std::move(pipe.read);
    write_end_ = std::move(pipe.write);
    ::fcntl(write_end_.get(), F_SETPIPE_SZ, 4096);
    reader_ = std::thread([this] {
      char chunk[65536];
      ssize_t n;
      while ((n = ::read(read_end_.get(), chunk, sizeof chunk)) > 0) {
        std::lock_guard hold(mutex_);
        text_.append(chunk, static_cast<std::size_t>(n));
        arrived_.notify_all();
      }
    });
  }
  ~PipeCapture() {
    if (write_end_) Finish();
  }
  int fd() const { return write_end_.get(); }
  // Whether text has come, waiting for it at most a few seconds.
  bool WaitFor(std::string_view text) {
    std::unique_lock hold(mutex_);
    return arrived_.wait_for(hold, 5s, [&] { return text_.find(text) != std::string::npos; });
  }
  // Everything, once the writers are done.
  const std::string& Finish() {
    write_end_.reset();
    reader_.join();
    return text_;
  }

 private:
  UniqueFd read_end_;
  UniqueFd write_end_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string text_;
};

// Checks that text is whole lines, each one of expected, and returns how many of
// each came.
std::map<std::string, std::size_t> CountWholeLines(const std::string& text,
                                                   const std::set<std::string>& expected) {
  std::map<std::string, std::size_t> counts;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unfinished last line";
      break;
    }
    std::string line = text.substr(at, end - at);
    // A refusal line may carry the count of refusals whose lines were not written.
    std::size_t refusals = 1;
    const std::size_t more = line.rfind("; ");
    if (line.starts_with("orvane-proxy: refused") && line.ends_with(" not shown")) {
      refusals += std::stoul(line.substr(more + 2));
      line.resize(more);
    }
    if (expected.count(line) == 0) {
      ADD_FAILURE() << "mixed line of " << line.size() << " bytes after " << at << " bytes";
      break;
    }
    counts[line] += refusals;
    at = end + 1;
  }
  return counts;
}

std::string Repeat(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// Long texts are compared without printing them whole.
void ExpectText(const std::string& got, const std::string& want, std::string_view what) {
  if (got == want) return;
  const std::size_t at =
      static_cast<std::size_t>(std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first -
                               got.begin());
  ADD_FAILURE() << what << ": " << got.size() << " bytes, expected " << want.size()
                << "; from byte " << at << " got \"" << got.substr(at, 60) << "\" expected \""
                << want.substr(at, 60) << "\"";
}

// The lines of one request of the shipped command code: outcome is the error number
// its handler returned, records the number of records a listing wrote.
std::string Lines(LogLevel level, std::int32_t code, std::string_view payload, int outcome = 0,
                  std::size_t records = 0) {
  PipeCapture capture;
  {
    const ErrorWriter lines(capture.fd());
    const CommandLog log(level, lines);
    Outcome ran(outcome);
    ran.records = records;
    log.Request("10.0.0.5", kCommandFacts[code - 1], payload, ran);
  }
  return capture.Finish();
}

TEST(CommandLogTest, EachCommandAndOutcomeHasItsLine) {
  using namespace std::string_literals;
  struct Case {
    LogLevel level;
    std::int32_t code;
    std::string payload;
    int outcome;
    std::size_t records;
    std::string line;  // empty: nothing written
  };
  const Case cases[] = {
      {LogLevel::kChanges, 6, "/srv/a b", 0, 0, "orvane-proxy: 10.0.0.5 RemoveFile \"/srv/a b\" ok\n"},
      {LogLevel::kChanges, 7, "/srv/x\0/srv/y"s, 18, 0,
       "orvane-proxy: 10.0.0.5 RenameEntry \"/srv/x\" \"/srv/y\" failed 18 (Invalid cross-device "
       "link)\n"},
      {LogLevel::kChanges, 2, "/srv/l\0target"s, 0, 0, "orvane-proxy: 10.0.0.5 MakeSymLink \"/srv/l\" \"target\" ok\n"},
      {LogLevel::kChanges, 3, "/srv/d", 39, 0,
       "orvane-proxy: 10.0.0.5 RemoveDir \"/srv/d\" failed 39 (Directory not empty)\n"},
      {LogLevel::kChanges, 4, "/srv/n", 0, 0, "orvane-proxy: 10.0.0.5 CreateDir \"/srv/n\" ok\n"},
      {LogLevel::kChanges, 5, "/srv/f\0001700000000"s, 2, 0,
       "orvane-proxy: 10.0.0.5 SetAge \"/srv/f\" \"1700000000\" failed 2 (No such file or directory)\n"},
      {LogLevel::kChanges, 1, "/srv/*", 0, 1, ""},
      {LogLevel::kAll, 1, "/srv/*", 0, 2,
       "orvane-proxy: 10.0.0.5 ListDir \"/srv/*\" 2 records\n"},
      {LogLevel::kOff, 6, "/srv/f", 0, 0, ""},
      // Read-only mode's refusal: the record names the number it answered.
      {LogLevel::kChanges, 6, "/srv/f", 30, 0,
       "orvane-proxy: 10.0.0.5 RemoveFile \"/srv/f\" failed 30 (Read-only file system)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lines(c.level, c.code, c.payload, c.outcome, c.records), c.line) << c.payload;
  }
}

TEST(CommandLogTest, APathCanNeverForgeALineOrAField) {
  const std::string forged = "/srv/x\" ok\norvane-proxy: 1.2.3.4 RemoveFile \"\\\x1b\xff";
  EXPECT_EQ(Lines(LogLevel::kChanges, 6, forged),
            "orvane-proxy: 10.0.0.5 RemoveFile \"/srv/x\\\" ok\\x0aorvane-proxy: 1.2.3.4 RemoveFile "
            "\\\"\\\\\\x1b\\xff\" ok\n");
}

// Each path shows at most 4096 escaped bytes, cut only between escapes, then how
// many escaped bytes were left out; both paths of a two-path command, and the path
// of a listing recorded by "all", the same way.
TEST(CommandLogTest, EachPathShowsAtMost4096EscapedBytes) {
  using namespace std::string_literals;
  const std::string a4092(4092, 'a');
  struct Case {
    const char* name;
    std::string path;
    std::string shown;  // between the quotes
    std::string cut;    // after the closing quote
  };
  const Case cases[] = {
      {"4095Bytes", a4092 + "aaa", a4092 + "aaa", ""},
      {"4096Bytes", a4092 + "aaaa", a4092 + "aaaa", ""},
      {"4097Bytes", a4092 + "aaaaa", a4092 + "aaaa", " \u2026(+1 bytes)"},
      {"EscapeEndsAt4096", a4092 + "\xff", a4092 + "\\xff", ""},
      {"EscapeWouldEndAt4097", a4092 + "a\xff", a4092 + "a", " \u2026(+4 bytes)"},
      {"EscapeWouldEndAt4099", a4092 + "aaa\x01" "b", a4092 + "aaa", " \u2026(+5 bytes)"},
      {"QuoteWouldEndAt4097", a4092 + "aaa\"", a4092 + "aaa", " \u2026(+2 bytes)"},
      {"BackslashEndsAt4096", a4092 + "aa\\", a4092 + "aa\\\\", ""},
      {"TwentyMegabytesOfLineFeeds", std::string(20'000'000, '\n'), Repeat("\\x0a", 1024),
       " \u2026(+79995904 bytes)"},
  };
  for (const Case& c : cases) {
    const std::string field = "\"" + c.shown + "\"" + c.cut;
    ExpectText(Lines(LogLevel::kChanges, 6, c.path),
               "orvane-proxy: 10.0.0.5 RemoveFile " + field + " ok\n", c.name);
    ExpectText(Lines(LogLevel::kChanges, 7, c.path + '\0' + c.path),
               "orvane-proxy: 10.0.0.5 RenameEntry " + field + " " + field + " ok\n", c.name);
    ExpectText(Lines(LogLevel::kAll, 1, c.path, 0, 1),
               "orvane-proxy: 10.0.0.5 ListDir " + field + " 1 record\n", c.name);
  }
}

TEST(CommandLogTest, ConnectionsAreRecordedOnlyWhenAllIsAsked) {
  for (const LogLevel level : {LogLevel::kChanges, LogLevel::kAll}) {
    PipeCapture capture;
    {
      const ErrorWriter lines(capture.fd());
      const CommandLog log(level, lines);
      log.ConnectionStarted("127.0.0.1");
      log.ConnectionEnded("127.0.0.1", 3);
      log.ConnectionEnded("127.0.0.1", 1);
    }
    EXPECT_EQ(capture.Finish(),
              level == LogLevel::kAll ? "orvane-proxy: 127.0.0.1 connected\n"
                                        "orvane-proxy: 127.0.0.1 disconnected after 3 requests\n"
                                        "orvane-proxy: 127.0.0.1 disconnected after 1 request\n"
                                      : "");
  }
}

// Record lines from many connections and refusal lines from the listener, all at
// once through the server's one writer: every line arrives whole.
TEST(CommandLogTest, RecordAndRefusalLinesFromManyThreadsNeverMix) {
  constexpr int kThreads = 4;
  constexpr int kRecordsEach = 150;
  constexpr int kRefusalsEach = 300;
  PipeCapture capture;
  std::set<std::string> expected;
  {
    const ErrorWriter lines(capture.fd());
    const CommandLog log(LogLevel::kChanges, lines);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      // Two paths shown up to the cap: a line of two pages, which a pipe takes in parts.
      const std::string path = "/srv/" + std::string(5000, static_cast<char>('a' + t));
      const std::string shown = QuoteForLog(path);
      expected.insert("orvane-proxy: 10.0.0.5 RenameEntry " + shown + " " + shown + " ok");
      writers.emplace_back([&log, path] {
        for (int i = 0; i < kRecordsEach; ++i) {
          log.Request("10.0.0.5", kRenameEntryCommand, path + '\0' + path, kDone);
        }
      });
      const std::string address = "10.0.9." + std::to_string(t);
      expected.insert("orvane-proxy: refused connection from " + address +
                      " (not allowed; add it to ORVANE_ALLOW)");
      writers.emplace_back([&lines, address] {
        // A clock a whole interval on at every call: no line is held back.
        auto now = std::chrono::steady_clock::time_point();
        RefusalLog refusals(lines.ReportSink(LinePriority::kWarning),
                            [&now] { return now += RefusalLog::kInterval; });
        in_addr peer{};
        ::inet_pton(AF_INET, address.c_str(), &peer);
        for (int i = 0; i < kRefusalsEach; ++i) refusals.Refused(peer);
      });
    }
    for (auto& writer : writers) writer.join();
  }
  // Every record line arrives; a refusal line the writer could not take at once is
  // counted on a later one, and the count left after the last is never shown.
  const auto counts = CountWholeLines(capture.Finish(), expected);
  for (const auto& [line, count] : counts) {
    if (line.find("refused") != std::string::npos) {
      EXPECT_LE(count, std::size_t(kRefusalsEach));
    } else {
      EXPECT_EQ(count, std::size_t(kRecordsEach));
    }
  }
}

// The server hands its one writer to the record and to the refusal lines alike.
TEST(CommandLogTest, TheServerWritesRefusalLinesWhereItsRecordGoes) {
  PipeCapture capture;
  {
    ProxySettings settings;
    settings.peers = PeerCheck::Parse("10.0.0.5");  // loopback is refused
    settings.log = LogLevel::kAll;
    ProxyHandIns hand_ins;
    hand_ins.log_fd = capture.fd();
    testing::InProcessService service(std::move(settings), std::move(hand_ins));
    testing::RawPeer peer(service.port());
    EXPECT_TRUE(testing::ClosesUnread(peer));
    EXPECT_TRUE(capture.WaitFor(
        "orvane-proxy: refused connection from 127.0.0.1 (not allowed; add it to ORVANE_ALLOW)\n"));
  }
}

TEST(CommandLogTest, ParsesTheLevelStrictly) {
  EXPECT_EQ(CommandLog::ParseLevel(""), LogLevel::kOff);
  EXPECT_EQ(CommandLog::ParseLevel("off"), LogLevel::kOff);
  EXPECT_EQ(CommandLog::ParseLevel("changes"), LogLevel::kChanges);
  EXPECT_EQ(CommandLog::ParseLevel("all"), LogLevel::kAll);
  for (const char* bad : {"ALL", "on", "1", "changes "}) {
    try {
      CommandLog::ParseLevel(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const StartError& failure) {
      EXPECT_EQ(std::string(failure.what()), std::string("Invalid ORVANE_LOG value: ") + bad);
    }
  }
}

}  // namespace
}  // namespace orvane
