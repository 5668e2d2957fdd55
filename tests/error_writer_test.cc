// The one standard-error writer: under the journal each line carries its priority;
// a full standard error never stops the listener (refusals and new connections go
// on), while a record line waits on its own connection until the pipe is read; and
// the server's counts follow what it served and refused.
#include "server/error_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "server/socket_owner.h"
#include "tests/support/in_process_service.h"
#include "tests/support/pipe.h"
#include "tests/support/raw_peer.h"
#include "tests/support/recording_agent.h"
#include "tests/support/socket_owner_scope.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::RawPeer;

// What the pipe holds now, read without waiting.
std::string ReadAvailable(int fd) {
  std::string text;
  char chunk[65536];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) != 1) return text;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

// Reads the pipe until `text` came, for a bounded time.
std::string ReadUntil(int fd, const std::string& text) {
  std::string all;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (all.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 50) == 1) all += ReadAvailable(fd);
  }
  return all;
}

TEST(ErrorWriter, JournalLinesCarryTheirPriority) {
  for (const bool journal : {false, true}) {
    testing::Pipe pipe = testing::MakePipe();
    const ErrorWriter writer(pipe.write.get(), journal);
    EXPECT_TRUE(writer.Report("orvane-proxy: refused", LinePriority::kWarning));
    EXPECT_TRUE(writer.Record("orvane-proxy: 10.0.0.5 connected", LinePriority::kInfo));
    EXPECT_EQ(ReadAvailable(pipe.read.get()),
              journal ? "<4>orvane-proxy: refused\n<6>orvane-proxy: 10.0.0.5 connected\n"
                      : "orvane-proxy: refused\norvane-proxy: 10.0.0.5 connected\n");
  }
}

TEST(ErrorWriter, TheServerMarksRefusalsAsWarningsAndTheRecordAsInfo) {
  testing::Pipe pipe = testing::MakePipe();
  ProxySettings settings;
  settings.log = LogLevel::kAll;
  settings.journal = true;
  const testing::RecordingAgent agent("ran");
  ProxyHandIns hand_ins = testing::WithCommands(agent.Commands());
  hand_ins.log_fd = pipe.write.get();
  hand_ins.refused_silence = 1ms;
  testing::InProcessService service(std::move(settings), std::move(hand_ins));
  RawPeer served(service.port());
  EXPECT_TRUE(testing::AnswersWith(served, "ran"));
  const std::string text = ReadUntil(pipe.read.get(), "connected\n");
  EXPECT_NE(text.find("<6>orvane-proxy: 127.0.0.1 connected\n"), std::string::npos) << text;
  {
    testing::SocketOwnerScope as_nobody(testing::kNobody);
    RawPeer refused(service.port());
    EXPECT_TRUE(testing::ClosesUnread(refused));
  }
  const std::string refusal = ReadUntil(pipe.read.get(), "ORVANE_LOCAL_USERS)\n");
  EXPECT_NE(refusal.find("<4>orvane-proxy: refused connection from 127.0.0.1 uid 65534"),
            std::string::npos)
      << refusal;
}

TEST(ErrorWriter, AFullStandardErrorStopsNeitherTheListenerNorOtherConnections) {
  testing::Pipe pipe = testing::MakePipe();
  // Fill the pipe: nobody reads it until the end of the test.
  ::fcntl(pipe.write.get(), F_SETFL, O_NONBLOCK);
  const std::string filler = std::string(4095, 'f') + '\n';
  while (::write(pipe.write.get(), filler.data(), filler.size()) > 0) {
  }
  ::fcntl(pipe.write.get(), F_SETFL, 0);
  ProxySettings settings;
  settings.log = LogLevel::kChanges;
  const testing::RecordingAgent agent("ran");
  ProxyHandIns hand_ins = testing::WithCommands(agent.Commands());
  hand_ins.log_fd = pipe.write.get();
  hand_ins.refused_silence = 1ms;
  testing::InProcessService service(std::move(settings), std::move(hand_ins));

  // A change waits for its record line before it answers...
  RawPeer changing(service.port());
  changing.Send(testing::Frame(kRemoveFileCommand.code, "/x"));
  EXPECT_EQ(changing.ReadReply(200ms), std::nullopt);
  // ...while refusals are refused and other connections served all the same.
  for (int i = 0; i < 3; ++i) {
    testing::SocketOwnerScope as_nobody(testing::kNobody);
    RawPeer refused(service.port());
    EXPECT_TRUE(testing::ClosesUnread(refused)) << i;
  }
  RawPeer listing(service.port());
  EXPECT_TRUE(testing::AnswersWith(listing, "ran"));

  // Once standard error is read, the record line comes whole and the change answers.
  const std::string text = ReadUntil(pipe.read.get(), "\"/x\" ok\n");
  EXPECT_NE(text.find("\norvane-proxy: 127.0.0.1 RemoveFile \"/x\" ok\n"), std::string::npos);
  EXPECT_EQ(changing.ReadReply(), std::optional<std::string>("ran"));

  const ServerCounts counts = service.proxy().Counts();
  EXPECT_EQ(counts.requests, 2u);
  EXPECT_EQ(counts.refused, 3u);
  EXPECT_EQ(counts.connections, 2u);
}

TEST(ServerCounts, FollowConnectionsRequestsAndRefusals) {
  ProxySettings settings;
  settings.limits.max_connections = 1;
  const testing::RecordingAgent agent("ran");
  ProxyHandIns hand_ins = testing::WithCommands(agent.Commands());
  hand_ins.refusal_lines = [](std::string_view) { return true; };
  testing::InProcessService service(std::move(settings), std::move(hand_ins));
  EXPECT_EQ(service.proxy().Counts().connections, 0u);
  auto first = std::make_unique<RawPeer>(service.port());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(testing::AnswersWith(*first, "ran"));
  RawPeer over(service.port());
  EXPECT_TRUE(testing::ClosesUnread(over));
  ServerCounts counts = service.proxy().Counts();
  EXPECT_EQ(counts.connections, 1u);
  EXPECT_EQ(counts.requests, 3u);
  EXPECT_EQ(counts.refused, 1u);
  first.reset();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (service.proxy().Counts().connections != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  counts = service.proxy().Counts();
  EXPECT_EQ(counts.connections, 0u);
  EXPECT_EQ(counts.requests, 3u);
}

}  // namespace
}  // namespace orvane
