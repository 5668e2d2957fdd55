// Soak run of the real orvane-proxy on port 4532: 200 loopback connections, most
// sending a random mix of all seven commands on one shared tree (pipelined at
// times), the rest faulty peers that reset mid-reply, half-close, cut frames short,
// send unknown codes or the refused empty CreateDir. Checks that the service stays
// up, that every well-formed request gets exactly one well-formed reply and every
// faulty stream a silent close, that descriptors and threads return to their idle
// baseline, and that the anonymous memory after the run (heap and stacks; the
// program's own pages, read in as new paths run, do not count) is within 10 % or
// 512 KiB, whichever is more, of what it was after a warm-up, or else stays so over
// one more run.
// SOAK_SECONDS sets the duration (default 10); SOAK_SEED repeats a run's choices.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/listing.h"
#include "client/request.h"
#include "protocol/little_endian.h"
#include "base/unique_fd.h"
#include "tests/support/loopback.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::kPort;

constexpr int kClientThreads = 8;
constexpr int kSlotsPerThread = 25;  // 200 connections in all
constexpr int kFaultyEvery = 5;      // one slot in five is a faulty peer
constexpr int kBigEntries = 4000;    // "big/*" replies with about 200 KB
constexpr auto kReplyWait = 10s;     // a reply (or the close) later than this is missing
// The service listens with a queue of 15. When its accept thread falls behind (200 busy
// connections on a 2-CPU host), the kernel drops the next SYNs and the client sends
// them again after 1, 3, 7 and 15 s: a connect fails only after all of that.
constexpr auto kConnectWait = 20s;

int EnvInt(const char* name, int fallback, int low, int high) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::clamp(std::atoi(text), low, high);
}

// ------------------------------------------------------------ the service's figures

struct ProcessFigures {
  int fds = 0;
  int threads = 0;
  long rss_kb = 0;
  long anon_kb = 0;  // of rss_kb, what is no file's page: heap, stacks, mappings
};

ProcessFigures ReadFigures(pid_t pid) {
  ProcessFigures figures;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(proc + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++figures.fds;
  }
  std::ifstream status(proc + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) figures.threads = std::atoi(line.c_str() + 8);
    if (line.starts_with("VmRSS:")) figures.rss_kb = std::atol(line.c_str() + 6);
    if (line.starts_with("RssAnon:")) figures.anon_kb = std::atol(line.c_str() + 8);
  }
  return figures;
}

// Running and not a zombie.
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// ------------------------------------------------------------ what the peers count

enum Fault { kResetMidReply, kHalfClose, kTruncated, kUnknownCode, kEmptyCreateDir, kFaultKinds };
constexpr const char* kFaultNames[kFaultKinds] = {"reset mid-reply", "half-close", "truncated frame",
                                                  "unknown code", "empty CreateDir"};

struct Tally {
  std::atomic<long> connections{0};
  std::atomic<long> requests{0};   // well-formed requests that must be answered
  std::atomic<long> replies{0};    // well-formed replies that answered one
  std::atomic<long> malformed{0};  // a reply of the wrong shape for its command
  std::atomic<long> missing{0};    // an answerable request left without reply
  std::atomic<long> unexpected{0};  // bytes where a silent close was due
  std::atomic<long> not_closed{0};  // a faulty stream the service kept open
  std::atomic<long> connect_failures{0};
  std::atomic<long> slow_connects{0};  // waited for a SYN sent again
  std::array<std::atomic<long>, kFaultKinds> faults{};
};

std::string_view FailurePrefix(std::int32_t code) {
  switch (code) {
    case 2: case 7: return "SymLink creation failed: ";
    case 3: return "RemoveDir failed: ";
    case 4: return "CreateDir failed: ";
    case 5: return "SetAge failed: ";
    case 6: return "RemoveFile failed: ";
    default: return {};
  }
}

bool WellFormed(std::int32_t code, std::string_view reply) {
  if (code == 1) {
    try {
      client::DecodeListing(reply);
      return true;
    } catch (const client::MalformedReply&) {
      return false;
    }
  }
  if (reply.empty()) return true;
  const std::string_view prefix = FailurePrefix(code);
  if (!reply.starts_with(prefix) || reply.size() == prefix.size()) return false;
  const std::string_view number = reply.substr(prefix.size());
  return number[0] != '0' && number.find_first_not_of("0123456789") == std::string_view::npos;
}

// ------------------------------------------------------------ requests

// Paths inside the shared tree: up to three levels of six names, so peers keep
// running into each other's entries (EEXIST, ENOENT, ENOTEMPTY...).
class RequestMaker {
 public:
  explicit RequestMaker(std::uint32_t seed) : random_(seed) {}

  std::int32_t Code() { return Pick(1, 7); }

  std::string Payload(std::int32_t code) {
    switch (code) {
      case 1: return ListPattern();
      case 2: return client::JoinArguments(Path(), Name());
      case 5: return client::JoinArguments(Path(), std::to_string(Pick(-100000, 2000000000)));
      case 7: return client::JoinArguments(Path(), Path());
      default: return Path();  // 3, 4, 6
    }
  }

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool Chance(int percent) { return Pick(1, 100) <= percent; }

 private:
  std::string Name() { return std::string(1, static_cast<char>('a' + Pick(0, 5))); }

  std::string Path() {
    std::string path = "tree";
    for (int depth = Pick(1, 3); depth > 0; --depth) path += "/" + Name();
    return path;
  }

  std::string ListPattern() {
    if (Chance(1)) return "big/*";
    switch (Pick(0, 3)) {
      case 0: return "tree/*";
      case 1: return Path() + "/*";
      case 2: return Path() + "/?";
      default: return Path();
    }
  }

  std::mt19937 random_;
};

// ------------------------------------------------------------ one connection slot

UniqueFd Connect(bool small_receive_buffer) {
  // A small receive buffer keeps a large reply stuck in the service's send, so the
  // reset lands mid-reply.
  UniqueFd fd = testing::ConnectLoopback(
      kPort, {.io_timeout = kConnectWait, .receive_buffer = small_receive_buffer ? 4096 : 0});
  if (fd) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  const auto deadline = Clock::now() + 5s;
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN && Clock::now() < deadline) {
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

class Slot {
 public:
  Slot(bool faulty, Tally& tally) : faulty_(faulty), tally_(tally) {}
  ~Slot() { Close(); }

  int fd() const { return fd_.get(); }
  bool busy() const { return fd_.valid() && (!due_.empty() || expect_silent_close_ || reset_on_data_); }

  // Starts the next request (or fault) when nothing is outstanding.
  void Act(RequestMaker& maker) {
    if (busy()) return;
    if (faulty_) {
      Close();
      StartFault(maker);
      return;
    }
    if (!fd_ || served_ >= reconnect_after_) {
      Close();
      Open(false);
      reconnect_after_ = maker.Pick(20, 200);
      if (!fd_) return;
    }
    std::string bytes;
    for (int n = maker.Chance(10) ? 2 : 1; n > 0; --n) AddRequest(maker, bytes);
    if (!SendAll(fd_.get(), bytes)) {
      tally_.missing += static_cast<long>(due_.size());
      Close();
    }
  }

  // Reads what arrived; accounts replies, closes and surprises.
  void OnReadable() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (n > 0) {
        if (reset_on_data_) {
          Reset();
          return;
        }
        if (expect_silent_close_) ++tally_.unexpected;
        input_.append(buffer, static_cast<std::size_t>(n));
        TakeReplies();
        continue;
      }
      if (n < 0 && errno == EAGAIN) return;
      // End of stream or reset.
      if (reset_on_data_) ++tally_.missing;  // closed before the listing started
      if (!due_.empty()) tally_.missing += static_cast<long>(due_.size());
      due_.clear();
      expect_silent_close_ = false;
      Close();
      return;
    }
  }

  // A reply or close overdue, or the run ending: give up on this connection.
  void CheckOverdue(Clock::time_point now) {
    if (!busy() || now < waiting_since_ + kReplyWait) return;
    if (expect_silent_close_) ++tally_.not_closed;
    if (reset_on_data_) ++tally_.missing;  // the listing never started
    tally_.missing += static_cast<long>(due_.size());
    due_.clear();
    Close();
  }

  void Close() {
    fd_.reset();
    due_.clear();
    input_.clear();
    expect_silent_close_ = false;
    reset_on_data_ = false;
    half_closed_ = false;
  }

 private:
  void Open(bool small_receive_buffer) {
    const auto start = Clock::now();
    fd_ = Connect(small_receive_buffer);
    if (Clock::now() - start > 900ms) ++tally_.slow_connects;
    if (!fd_) {
      ++tally_.connect_failures;
      return;
    }
    ++tally_.connections;
    served_ = 0;
  }

  void AddRequest(RequestMaker& maker, std::string& bytes) {
    const std::int32_t code = maker.Code();
    bytes += client::EncodeRequest(code, maker.Payload(code));
    due_.push_back(code);
    ++tally_.requests;
    waiting_since_ = Clock::now();
  }

  void StartFault(RequestMaker& maker) {
    const auto fault = static_cast<Fault>(maker.Pick(0, kFaultKinds - 1));
    Open(fault == kResetMidReply);
    if (!fd_) return;
    ++tally_.faults[fault];
    waiting_since_ = Clock::now();
    std::string bytes;
    switch (fault) {
      case kResetMidReply:
        bytes = client::EncodeRequest(1, "big/*");
        reset_on_data_ = true;
        break;
      case kHalfClose:
        AddRequest(maker, bytes);  // answered in full before the service closes
        half_closed_ = true;
        break;
      case kTruncated:
        bytes = client::EncodeRequest(1, "tree/*");
        bytes.resize(static_cast<std::size_t>(maker.Pick(1, static_cast<int>(bytes.size()) - 1)));
        expect_silent_close_ = true;
        half_closed_ = true;
        break;
      case kUnknownCode: {
        static constexpr std::int32_t kUnknown[] = {0, 8, -1, 99, 2147483647};
        bytes = client::EncodeRequest(kUnknown[maker.Pick(0, 4)], "tree/a") +
                client::EncodeRequest(1, "tree/*");
        expect_silent_close_ = true;
        break;
      }
      case kEmptyCreateDir:
        bytes = client::EncodeRequest(4, "") + client::EncodeRequest(1, "tree/*");
        expect_silent_close_ = true;
        break;
      case kFaultKinds:
        break;
    }
    if (!SendAll(fd_.get(), bytes)) {
      tally_.missing += static_cast<long>(due_.size());
      Close();
      return;
    }
    if (half_closed_) ::shutdown(fd_.get(), SHUT_WR);
  }

  void TakeReplies() {
    std::size_t at = 0;
    while (input_.size() - at >= 4) {
      const auto length = static_cast<std::uint32_t>(DecodeInt32(std::string_view(input_).substr(at, 4)));
      if (input_.size() - at - 4 < length) break;
      const std::string_view text = std::string_view(input_).substr(at + 4, length);
      at += 4 + length;
      if (due_.empty()) {
        ++tally_.unexpected;
        continue;
      }
      if (WellFormed(due_.front(), text)) {
        ++tally_.replies;
      } else {
        ++tally_.malformed;
      }
      due_.pop_front();
      ++served_;
      waiting_since_ = Clock::now();
    }
    input_.erase(0, at);
  }

  void Reset() {
    const linger hard{1, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
  }

  const bool faulty_;
  Tally& tally_;
  UniqueFd fd_;
  std::deque<std::int32_t> due_;  // codes of requests still owed a reply, in order
  std::string input_;
  Clock::time_point waiting_since_{};
  int served_ = 0;
  int reconnect_after_ = 0;
  bool expect_silent_close_ = false;
  bool reset_on_data_ = false;
  bool half_closed_ = false;
};

// One client thread: its slots, driven with poll until the end, then drained.
void DriveSlots(std::uint32_t seed, Clock::time_point end, Tally& tally) {
  RequestMaker maker(seed);
  std::vector<std::unique_ptr<Slot>> slots;
  for (int i = 0; i < kSlotsPerThread; ++i) {
    slots.push_back(std::make_unique<Slot>(i % kFaultyEvery == kFaultyEvery - 1, tally));
  }
  const auto drained_by = end + kReplyWait + 2s;
  for (;;) {
    const auto now = Clock::now();
    const bool running = now < end;
    if (running) {
      for (auto& slot : slots) slot->Act(maker);
    }
    std::vector<pollfd> ready;
    std::vector<Slot*> owner;
    for (auto& slot : slots) {
      if (slot->busy()) {
        ready.push_back({slot->fd(), POLLIN, 0});
        owner.push_back(slot.get());
      }
    }
    if (!running && (ready.empty() || now >= drained_by)) break;
    if (!ready.empty()) ::poll(ready.data(), ready.size(), 50);
    for (std::size_t i = 0; i < ready.size(); ++i) {
      if (ready[i].revents != 0) owner[i]->OnReadable();
    }
    for (auto& slot : slots) slot->CheckOverdue(Clock::now());
  }
  for (auto& slot : slots) slot->CheckOverdue(Clock::time_point::max() - kReplyWait);
}

void RunLoad(std::chrono::seconds duration, std::uint32_t seed, Tally& tally, pid_t service,
             bool& stayed_alive) {
  const auto end = Clock::now() + duration;
  std::vector<std::thread> threads;
  for (int t = 0; t < kClientThreads; ++t) {
    threads.emplace_back(DriveSlots, seed + static_cast<std::uint32_t>(t), end, std::ref(tally));
  }
  const auto start = Clock::now();
  auto next_sample = start + 5s;
  while (Clock::now() < end) {
    if (!Alive(service)) stayed_alive = false;
    std::this_thread::sleep_for(200ms);
    if (Clock::now() >= next_sample) {
      // A trend line for long runs: a leak climbs, a steady state levels off.
      const ProcessFigures now = ReadFigures(service);
      std::printf("  %3lds: %ld requests, threads %d, rss %ld kB\n",
                  static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                      Clock::now() - start).count()),
                  tally.requests.load(), now.threads, now.rss_kb);
      std::fflush(stdout);
      next_sample += 5s;
    }
  }
  for (auto& thread : threads) thread.join();
  if (!Alive(service)) stayed_alive = false;
}

// Waits (bounded) until every connection is gone (the descriptors are back to
// want_fds) and the thread count has held still for half a second.
ProcessFigures Settle(pid_t pid, int want_fds) {
  ProcessFigures now = ReadFigures(pid);
  int steady = 0;
  const auto deadline = Clock::now() + 15s;
  while (steady < 5 && Clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    const ProcessFigures next = ReadFigures(pid);
    steady = (next.fds == want_fds && next.threads == now.threads) ? steady + 1 : 0;
    now = next;
  }
  return now;
}

void MakeTree(const testing::TempDir& dir) {
  for (const char* path : {"tree", "tree/a", "tree/b", "tree/a/c", "big"}) {
    ASSERT_EQ(::mkdir((dir / path).c_str(), 0755), 0) << path;
  }
  for (const char* file : {"tree/c", "tree/d", "tree/a/e", "tree/b/f", "tree/a/c/a"}) {
    testing::WriteFile(dir / file, "soak");
  }
  for (int i = 0; i < kBigEntries; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "big/entry-%05d-with-a-longer-name", i);
    testing::WriteFile(dir / name, "");
  }
}

void PrintTally(const char* phase, const Tally& tally) {
  std::printf("%s: %ld connections, %ld requests, %ld replies, %ld malformed, %ld missing, "
              "%ld unexpected, %ld not closed, %ld connect failures (%ld connects waited for a "
              "SYN sent again)\n",
              phase, tally.connections.load(), tally.requests.load(), tally.replies.load(),
              tally.malformed.load(), tally.missing.load(), tally.unexpected.load(),
              tally.not_closed.load(), tally.connect_failures.load(), tally.slow_connects.load());
  long total = 0;
  std::printf("%s faults:", phase);
  for (int kind = 0; kind < kFaultKinds; ++kind) {
    std::printf(" %s %ld;", kFaultNames[kind], tally.faults[kind].load());
    total += tally.faults[kind].load();
  }
  std::printf(" total %ld\n", total);
}

void PrintFigures(const char* when, const ProcessFigures& figures) {
  std::printf("%-22s fds %3d  threads %3d  rss %7ld kB  anonymous %7ld kB\n", when, figures.fds,
              figures.threads, figures.rss_kb, figures.anon_kb);
}

// One phase of load, then idle again: the figures once the service has settled.
ProcessFigures RunPhase(const char* phase, const char* settled, std::chrono::seconds duration,
                        std::uint32_t seed, Tally& tally, pid_t pid, int idle_fds, bool& alive) {
  RunLoad(duration, seed, tally, pid, alive);
  PrintTally(phase, tally);
  const ProcessFigures figures = Settle(pid, idle_fds);
  PrintFigures(settled, figures);
  return figures;
}

void ExpectClean(const Tally& tally) {
  EXPECT_GT(tally.requests.load(), 0);
  EXPECT_EQ(tally.replies.load(), tally.requests.load()) << "every well-formed request, one reply";
  EXPECT_EQ(tally.malformed.load(), 0);
  EXPECT_EQ(tally.missing.load(), 0);
  EXPECT_EQ(tally.unexpected.load(), 0) << "bytes after an unknown code, a cut frame or empty CreateDir";
  EXPECT_EQ(tally.not_closed.load(), 0);
  EXPECT_EQ(tally.connect_failures.load(), 0);
}

TEST(Soak, ServiceSurvivesMixedLoadAndFaultsWithoutLeaking) {
  const int seconds = EnvInt("SOAK_SECONDS", 10, 1, 3600);
  const auto seed = static_cast<std::uint32_t>(
      EnvInt("SOAK_SEED", static_cast<int>(std::random_device{}() & 0x7FFFFFFF), 0, 0x7FFFFFFF));
  // As long as the run itself (up to 20 s): the allocator's idle footprint settles
  // over the first seconds of load, and the baseline should be taken after that.
  const int warm_up = std::clamp(seconds, 5, 20);
  std::printf("soak: %d s after a %d s warm-up, 200 connections, seed %u (SOAK_SEED)\n", seconds,
              warm_up, seed);

  testing::TempDir dir;
  MakeTree(dir);
  testing::ProcessOptions options;
  options.working_dir = dir.path();
  // RSS should measure what the service holds, not the allocator's history. Left
  // alone, glibc raises its mmap threshold after the first large reply is freed
  // (so later ones stay in the heap) and keeps freed memory in one arena per
  // busy thread; idle RSS then wanders by megabytes with timing. A fixed
  // threshold, one arena and a heap that gives its free top back at once keep
  // that noise small, so a real leak stands out (with two arenas and the default
  // trim threshold, two idle points of one run differed by up to 7 % of the RSS).
  // The same goes for the stack cache, which keeps the touched pages of up to 40 MB
  // of ended threads' stacks.
  options.env = {{"MALLOC_MMAP_THRESHOLD_", "131072"},
                 {"MALLOC_ARENA_MAX", "1"},
                 {"MALLOC_TRIM_THRESHOLD_", "0"},
                 {"GLIBC_TUNABLES", "glibc.pthread.stack_cache_size=0"}};
  testing::ServiceProcess service(options);
  ASSERT_TRUE(testing::WaitListening(kPort)) << "service did not listen on " << kPort;
  const pid_t pid = service.pid();

  // WaitListening's probe connection may still have its thread; wait it out.
  std::this_thread::sleep_for(300ms);
  const ProcessFigures idle = ReadFigures(pid);
  PrintFigures("idle baseline", idle);

  bool alive = true;
  Tally warm;
  // The baseline: idle again, with whatever the warm-up started for good (the
  // listing helper pool starts on first use and stays).
  const ProcessFigures warmed = RunPhase("warm-up", "after warm-up (baseline)", std::chrono::seconds(warm_up),
                                         seed ^ 0x5eed, warm, pid, idle.fds, alive);
  Tally run;
  ProcessFigures after =
      RunPhase("run", "after run", std::chrono::seconds(seconds), seed, run, pid, idle.fds, alive);
  std::printf("anonymous memory after run vs after warm-up: %+ld kB\n", after.anon_kb - warmed.anon_kb);

  ASSERT_TRUE(alive) << "the service died during the load";
  ExpectClean(warm);
  ExpectClean(run);
  EXPECT_EQ(warmed.fds, idle.fds) << "descriptors left open by the warm-up";
  EXPECT_EQ(after.fds, warmed.fds) << "descriptors left open";
  EXPECT_EQ(after.threads, warmed.threads) << "threads left running";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's allocator quarantines freed memory, so RSS says nothing here;
  // the leak check at the service's exit below takes its place.
  std::printf("rss check skipped under a sanitizer\n");
#else
  // A leak grows with every run. The heap's high-water mark does not: it stops once a
  // run has reached its peak of live connections, but a run whose peak passes the
  // warm-up's leaves some hundred KiB pinned above the old top of the heap (seen: 720
  // to 1,370 KiB of anonymous memory idle after runs of the same length, by how much
  // work each did). So growth past the bound is judged again over one more run, and
  // only growth that goes on fails.
  const auto allowed = [](const ProcessFigures& from) { return std::max(from.anon_kb / 10, 512L); };
  ProcessFigures from = warmed;
  if (after.anon_kb > from.anon_kb + allowed(from)) {
    std::printf("grew by more than %ld kB: one more run tells a leak from the heap's high-water mark\n",
                allowed(from));
    Tally again;
    from = after;
    after = RunPhase("another run", "after another run", std::chrono::seconds(seconds), seed ^ 0xa9a1, again,
                     pid, idle.fds, alive);
    ASSERT_TRUE(alive) << "the service died during the load";
    ExpectClean(again);
    EXPECT_EQ(after.fds, idle.fds) << "descriptors left open";
    EXPECT_EQ(after.threads, warmed.threads) << "threads left running";
  }
  EXPECT_LE(after.anon_kb, from.anon_kb + allowed(from))
      << "anonymous memory grew by more than " << allowed(from) << " kB";
#endif

  // Still answering after all of it.
  Tally last;
  {
    Slot probe(false, last);
    RequestMaker maker(seed);
    probe.Act(maker);
    const auto deadline = Clock::now() + kReplyWait;
    while (probe.busy() && Clock::now() < deadline) {
      pollfd ready{probe.fd(), POLLIN, 0};
      if (::poll(&ready, 1, 100) > 0) probe.OnReadable();
    }
  }
  EXPECT_GE(last.replies.load(), 1);
  EXPECT_EQ(last.replies.load(), last.requests.load());
  std::fflush(stdout);

  // A line on standard input releases the server: every connection thread must
  // end and the process exit 0 (under LeakSanitizer, only without leaks).
  service.WriteStdin("\n");
  EXPECT_EQ(service.WaitExit(15s), std::optional<int>(0)) << "no clean exit after the load";
}

}  // namespace
}  // namespace orvane
