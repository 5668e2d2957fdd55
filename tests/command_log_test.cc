// The command record: which requests leave a line at each level, the exact line for
// each command and outcome, quoting that no path can break out of, and whole lines
// from many threads at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/start_error.h"
#include "server/command_log.h"

namespace orvane {
namespace {

// Everything written to a pipe, read back once the writers are done.
class PipeCapture {
 public:
  PipeCapture() {
    EXPECT_EQ(::pipe(fds_), 0);
    reader_ = std::thread([this] {
      char chunk[65536];
      ssize_t n;
      while ((n = ::read(fds_[0], chunk, sizeof chunk)) > 0) text_.append(chunk, n);
    });
  }
  ~PipeCapture() {
    if (fds_[1] >= 0) Finish();
    ::close(fds_[0]);
  }
  int fd() const { return fds_[1]; }
  const std::string& Finish() {
    ::close(fds_[1]);
    fds_[1] = -1;
    reader_.join();
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  std::thread reader_;
  std::string text_;
};

std::string Lines(LogLevel level, std::int32_t code, std::string_view payload,
                  std::string_view reply) {
  PipeCapture capture;
  {
    const CommandLog log(level, capture.fd());
    log.Request("10.0.0.5", code, payload, reply);
  }
  return capture.Finish();
}

TEST(CommandLogTest, EachCommandAndOutcomeHasItsLine) {
  using namespace std::string_literals;
  struct Case {
    LogLevel level;
    std::int32_t code;
    std::string payload;
    std::string reply;
    std::string line;  // empty: nothing written
  };
  const Case cases[] = {
      {LogLevel::kChanges, 6, "/srv/a b", "", "orvane-proxy: 10.0.0.5 RemoveFile \"/srv/a b\" ok\n"},
      {LogLevel::kChanges, 7, "/srv/x\0/srv/y"s, "SymLink creation failed: 18",
       "orvane-proxy: 10.0.0.5 RenameEntry \"/srv/x\" \"/srv/y\" failed 18 (Invalid cross-device "
       "link)\n"},
      {LogLevel::kChanges, 2, "/srv/l\0target"s, "", "orvane-proxy: 10.0.0.5 MakeSymLink \"/srv/l\" \"target\" ok\n"},
      {LogLevel::kChanges, 3, "/srv/d", "RemoveDir failed: 39",
       "orvane-proxy: 10.0.0.5 RemoveDir \"/srv/d\" failed 39 (Directory not empty)\n"},
      {LogLevel::kChanges, 4, "/srv/n", "", "orvane-proxy: 10.0.0.5 CreateDir \"/srv/n\" ok\n"},
      {LogLevel::kChanges, 5, "/srv/f\0001700000000"s, "SetAge failed: 2",
       "orvane-proxy: 10.0.0.5 SetAge \"/srv/f\" \"1700000000\" failed 2 (No such file or directory)\n"},
      {LogLevel::kChanges, 1, "/srv/*", "a\0 1\0 2\0 32\0\0"s, ""},
      {LogLevel::kAll, 1, "/srv/*", "a\0001\0002\00032\0\0b\0001\0002\00032\0\0"s,
       "orvane-proxy: 10.0.0.5 ListDir \"/srv/*\" 2 records\n"},
      {LogLevel::kOff, 6, "/srv/f", "", ""},
      {LogLevel::kAll, 99, "/srv/f", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lines(c.level, c.code, c.payload, c.reply), c.line) << c.payload;
  }
}

TEST(CommandLogTest, APathCanNeverForgeALineOrAField) {
  const std::string forged = "/srv/x\" ok\norvane-proxy: 1.2.3.4 RemoveFile \"\\\x1b\xff";
  EXPECT_EQ(Lines(LogLevel::kChanges, 6, forged, ""),
            "orvane-proxy: 10.0.0.5 RemoveFile \"/srv/x\\\" ok\\x0aorvane-proxy: 1.2.3.4 RemoveFile "
            "\\\"\\\\\\x1b\\xff\" ok\n");
}

TEST(CommandLogTest, ConnectionsAreRecordedOnlyWhenAllIsAsked) {
  for (const LogLevel level : {LogLevel::kChanges, LogLevel::kAll}) {
    PipeCapture capture;
    {
      const CommandLog log(level, capture.fd());
      log.ConnectionStarted("127.0.0.1");
      log.ConnectionEnded("127.0.0.1", 3);
    }
    EXPECT_EQ(capture.Finish(),
              level == LogLevel::kAll ? "orvane-proxy: 127.0.0.1 connected\n"
                                        "orvane-proxy: 127.0.0.1 disconnected after 3 requests\n"
                                      : "");
  }
}

TEST(CommandLogTest, LinesFromManyThreadsNeverMix) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 200;
  PipeCapture capture;
  std::set<std::string> expected;
  {
    const CommandLog log(LogLevel::kChanges, capture.fd());
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      // Longer than a pipe writes atomically, so only the log's own care keeps it whole.
      const std::string path = "/srv/" + std::string(20000, static_cast<char>('a' + t));
      expected.insert("orvane-proxy: 10.0.0.5 RemoveFile \"" + path + "\" ok");
      writers.emplace_back([&log, path] {
        for (int i = 0; i < kLinesEach; ++i) log.Request("10.0.0.5", 6, path, "");
      });
    }
    for (auto& writer : writers) writer.join();
  }
  const std::string& text = capture.Finish();
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    ASSERT_EQ(expected.count(text.substr(at, end - at)), 1u) << "mixed line " << lines;
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, std::size_t{kThreads} * kLinesEach);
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
