// The listener at the edge of its resources: out of descriptors it must wait for
// one instead of spinning, report it once, and serve the queued peers as soon as
// descriptors are free; out of memory for a thread or a line it must go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "server/accept_shortage.h"
#include "server/orvane_proxy.h"
#include "server/thread_start.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/in_process_service.h"
#include "tests/support/pipe.h"
#include "tests/support/process_stat.h"
#include "tests/support/raw_peer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::RawPeer;

Outcome Echo(const HandlerContext&, std::string_view payload, ReplyBuffer& reply) {
  reply.Assign(payload);
  return kDone;
}
const CommandEntry kEcho[] = {{{100, "Echo", 1, {}, CommandKind::kListing}, Echo}};

// Descriptor shortage ----------------------------------------------------------

// A forked child serves with every descriptor it may open in use, so accept fails
// with EMFILE while peers wait in the queue; the test process plays the peers and
// watches the child. The child's standard error is kept for the test to read.
class ServerOutOfDescriptors {
 public:
  ServerOutOfDescriptors() {
    testing::Pipe commands = testing::MakePipe();
    testing::Pipe report = testing::MakePipe();
    testing::Pipe errors = testing::MakePipe();
    pid_ = ::fork();
    if (pid_ == 0) {
      commands.write.reset();
      report.read.reset();
      errors.read.reset();
      RunChild(commands.read.get(), report.write.get(), errors.write.get());
    }
    commands_ = std::move(commands.write);
    errors_ = std::move(errors.read);
    report.write.reset();
    pollfd ready{report.read.get(), POLLIN, 0};
    if (::poll(&ready, 1, 10'000) == 1 &&
        ::read(report.read.get(), &port_, sizeof port_) != sizeof port_) {
      port_ = 0;
    }
  }

  ~ServerOutOfDescriptors() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::uint16_t port() const { return port_; }

  void FreeDescriptors() {
    const char go = 'f';
    ASSERT_EQ(::write(commands_.get(), &go, 1), 1);
  }

  pid_t pid() const { return pid_; }

  // Releases the server and returns what the child wrote on standard error.
  std::string Finish() {
    commands_.reset();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(errors_.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  [[noreturn]] static void RunChild(int commands, int report, int errors) {
    ::dup2(errors, STDERR_FILENO);
    // A low limit keeps filling it quick; it stays above the descriptors in use.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(std::max(errors, commands) + 64);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    auto server = std::make_unique<TOrvaneProxy>(0, ProxySettings{}, testing::WithCommands(kEcho));
    std::vector<UniqueFd> fillers;
    fillers.reserve(limit.rlim_cur);
    for (UniqueFd filler(::dup(commands)); filler; filler.reset(::dup(commands))) {
      fillers.push_back(std::move(filler));
    }
    if (errno != EMFILE) ::_exit(3);
    const std::uint16_t port = server->Port();
    if (::write(report, &port, sizeof port) != sizeof port) ::_exit(4);
    char command;
    if (::read(commands, &command, 1) == 1) {
      fillers.clear();
      while (::read(commands, &command, 1) > 0) {
      }
    }
    server->Release();
    ::_exit(0);
  }

  pid_t pid_ = -1;
  UniqueFd commands_;
  UniqueFd errors_;
  std::uint16_t port_ = 0;
};

TEST(ListenerOutOfDescriptors, WaitsWithoutSpinningReportsOnceAndServesWhenFreed) {
  ServerOutOfDescriptors server;
  ASSERT_NE(server.port(), 0);
  RawPeer queued(server.port());  // the kernel completes it; accept cannot
  ASSERT_TRUE(queued.connected());
  queued.Send(testing::Frame(100, "queued"));

  // A spin detector, not a speed test: a listener that retries at once keeps a
  // core busy, one that waits uses next to nothing.
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(testing::CpuShare(server.pid(), 1500ms), 0.2);

  server.FreeDescriptors();
  EXPECT_EQ(queued.ReadReply(), "queued");
  RawPeer fresh(server.port());
  fresh.Send(testing::Frame(100, "fresh"));
  EXPECT_EQ(fresh.ReadReply(), "fresh");

  const std::string errors = server.Finish();
  const std::string line =
      "orvane-proxy: cannot accept connections: the process has reached its open-files "
      "limit (errno 24); new connections wait in the queue\n";
  EXPECT_EQ(errors, line);  // one line, however many times accept failed
}

class AcceptShortageLogTest : public ::testing::Test {
 protected:
  AcceptShortageLog log_{[this](std::string_view line) {
                           if (full_) return false;
                           lines_.emplace_back(line);
                           return true;
                         },
                         [this] { return now_; }};
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::string> lines_;
  bool full_ = false;  // the writer takes no line at once
};

TEST_F(AcceptShortageLogTest, ALineTheWriterCannotTakeIsCountedOnTheNext) {
  full_ = true;
  log_.Report(EMFILE);
  full_ = false;
  now_ += AcceptShortageLog::kInterval;
  log_.Report(EMFILE);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            "orvane-proxy: cannot accept connections: the process has reached its open-files "
            "limit (errno 24); new connections wait in the queue; 1 earlier such lines not written");
}

TEST_F(AcceptShortageLogTest, OneLinePerIntervalWhileTheShortageLasts) {
  log_.Report(EMFILE);
  now_ += AcceptShortageLog::kInterval - 1ms;
  log_.Report(EMFILE);
  now_ += 1ms;
  log_.Report(ENFILE);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1],
            "orvane-proxy: cannot accept connections: the system has reached its open-files "
            "limit (errno 23); new connections wait in the queue");
}

TEST(AcceptShortage, OnlyFailuresThatLeaveThePeerQueuedCount) {
  for (int error : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) EXPECT_TRUE(IsAcceptShortage(error)) << error;
  for (int error : {ECONNABORTED, EINTR, EAGAIN, EPERM, EPROTO, EINVAL}) {
    EXPECT_FALSE(IsAcceptShortage(error)) << error;
  }
}

// Out of memory ----------------------------------------------------------------

TEST(ListenerOutOfMemory, ThreadThatCannotBeAllocatedIsNotStarted) {
  bool ran = false;
  bool started = true;
  {
    testing::FailAllocationsOnThisThread no_memory;
    started = StartThread([&ran] { ran = true; }, nullptr);
  }
  EXPECT_FALSE(started);
  EXPECT_FALSE(ran);
}

// A body owns what it captured: the thread frees it when the body returns, and a
// thread that cannot be made frees it at once, so nothing it held stays open.
TEST(ListenerOutOfMemory, WhatABodyOwnsIsFreedWhetherOrNotItsThreadStarts) {
  struct Flag {
    std::atomic<bool>* freed;
    ~Flag() { *freed = true; }
  };
  for (const bool memory : {true, false}) {
    std::atomic<bool> freed{false};
    auto owned = std::make_unique<Flag>(&freed);
    ASSERT_FALSE(freed);
    bool started = false;
    {
      std::optional<testing::FailAllocationsOnThisThread> no_memory;
      if (!memory) no_memory.emplace();
      started = StartThread([owned = std::move(owned)] {}, nullptr);
    }
    EXPECT_EQ(started, memory);
    for (int i = 0; i < 500 && !freed; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(freed) << (memory ? "started" : "not started");
  }
}

TEST(ListenerOutOfMemory, RefusalCountThatCannotBeWrittenLeavesTheListenerServing) {
  // Every line fails: the first refusal's at once, the count of the second when
  // the listener's pass finds it waiting after the interval.
  ProxySettings settings;
  settings.peers = PeerCheck::Parse("10.0.0.5");
  ProxyHandIns hand_ins = testing::WithCommands(kEcho);
  hand_ins.refusal_lines = [](std::string_view) -> bool { throw std::bad_alloc(); };
  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point()};
  hand_ins.clock = [&now] { return now.load(); };
  testing::InProcessService service(std::move(settings), std::move(hand_ins));
  for (int i = 0; i < 2; ++i) {
    RawPeer refused(service.port());
    EXPECT_TRUE(testing::ClosesUnread(refused));
  }
  now = now.load() + RefusalLog::kInterval;
  std::this_thread::sleep_for(2 * Listener::kWakeMs * 1ms);  // a listener pass or two
  RawPeer later(service.port());
  EXPECT_TRUE(testing::ClosesUnread(later));
}

}  // namespace
}  // namespace orvane
