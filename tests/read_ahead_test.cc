// The read-ahead of subdirectories, driven by a sense of waiting that finds every
// listing blocked, so that it does its work on a cached local tree: no reply depends
// on it, a directory changed after it was read ahead is answered as it is, it opens
// nothing beneath a link, outside the roots or across a mount, it starts only after
// listings that waited and only on spare CPU time, and a connection that ends leaves
// no descriptor open.
#include "fsops/read_ahead.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "client/listing.h"
#include "fsops/helper_pool.h"
#include "fsops/roots.h"
#include "tests/listing_test_util.h"
#include "tests/support/depth_first_walk.h"
#include "tests/support/in_process_service.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_sense_fakes.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kListDir = 1;

// A small tree with what a listing meets: nested directories, files, links to a file,
// to a directory inside, out to `outside`, dangling, and a name holding '\'.
void MakeTree(const std::string& root, const std::string& outside) {
  MakeDir(root);
  for (const char* dir : {"a", "a/deep", "a/deep/deeper", "b", "c", "c/x", "c/y", "c/z", "back\\slash"}) {
    MakeDir(root + "/" + dir);
  }
  for (const char* file : {"a/one", "a/deep/two", "a/deep/deeper/three", "b/four", "c/x/five", "top"}) {
    WriteFile(root + "/" + file, file);
  }
  MakeLink("top", root + "/to_file");
  MakeLink("c", root + "/to_dir");
  MakeLink(outside, root + "/out");
  MakeLink(outside, root + "/a/out_again");
  MakeLink("missing", root + "/dangling");
}

void MakeOutside(const std::string& outside) {
  MakeDir(outside);
  MakeDir(outside + "/inner");
  WriteFile(outside + "/inner/secret", "s");
}


std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Watches folders for any open or read of them or of what they hold.
class OpenWatch {
 public:
  OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  void Add(const std::string& path) {
    ASSERT_GE(::inotify_add_watch(fd_.get(), path.c_str(), IN_OPEN | IN_ACCESS), 0) << path;
  }
  // Events seen so far, drained; waits up to `wait` for the first one.
  std::size_t Events(std::chrono::milliseconds wait = 0ms) {
    pollfd ready{fd_.get(), POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(wait.count()));
    std::size_t events = 0;
    alignas(inotify_event) char area[4096];
    for (;;) {
      const ssize_t n = ::read(fd_.get(), area, sizeof area);
      if (n <= 0) return events;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(area + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        ++events;
      }
    }
  }

 private:
  UniqueFd fd_;
};

// A connection's handler context with a read-ahead of its own.
struct ReadAheadHandlers {
  explicit ReadAheadHandlers(const Roots& roots, WaitSense sense = AlwaysWaiting())
      : read_ahead(pool, true, std::move(sense)), queue(&read_ahead) {
    context.roots = &roots;
    context.pool = &pool;
    context.read_ahead = &queue;
  }
  std::string List(std::string_view payload) { return testing::List(payload, context); }

  HelperPool pool;
  ReadAhead read_ahead;
  ReadAheadQueue queue;
  HandlerContext context;
};

// A tmpfs mounted on a scratch folder for the test's span.
class ScratchMount {
 public:
  explicit ScratchMount(const std::string& path) : path_(path) {
    mounted_ = ::mount("orvane-test", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == 0;
  }
  ~ScratchMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST(ReadAheadServiceTest, WalkRepliesAreTheSameWithAndWithoutIt) {
  TempDir tmp;
  MakeOutside(tmp / "outside");
  MakeTree(tmp / "tree", tmp / "outside");
  for (int i = 0; i < 40; ++i) {
    const std::string wide = tmp / ("tree/b/wide" + std::to_string(i));
    MakeDir(wide);
    WriteFile(wide + "/f", std::to_string(i));
  }
  ProxyHandIns with;
  with.wait_sense = AlwaysWaiting();
  ProxySettings without;
  without.read_ahead = false;
  InProcessService on(std::move(with));
  InProcessService off(std::move(without));
  const auto on_client = on.Connect();
  const auto off_client = off.Connect();
  const auto on_replies = DepthFirstWalk(tmp / "tree", [&](const std::string& p) { return on_client->Call(kListDir, p); });
  const auto off_replies = DepthFirstWalk(tmp / "tree", [&](const std::string& p) { return off_client->Call(kListDir, p); });
  EXPECT_EQ(on_replies.size(), 50u);
  ASSERT_EQ(on_replies.size(), off_replies.size());
  for (const auto& [dir, reply] : off_replies) {
    EXPECT_TRUE(SameBytes(on_replies.at(dir), reply)) << dir;
  }
}

// Listings that wait on a host whose CPUs are never idle: a second passes between any
// two readings of the clock.
WaitSense WaitingOnABusyHost() {
  WaitSense sense = AlwaysWaiting();
  auto seconds = std::make_shared<std::atomic<long long>>(0);
  sense.clock = [seconds] { return WaitSense::Clock::time_point(std::chrono::seconds(++*seconds)); };
  sense.host = [seconds](HostTimes& out) {
    out.total = static_cast<std::uint64_t>(seconds->load()) * 200;
    out.idle = 0;
    return true;
  };
  return sense;
}

TEST(ReadAheadTest, ItStartsOnlyAfterListingsThatWaitedAndOnlyOnSpareCpuTime) {
  struct Case {
    const char* name;
    WaitSense (*sense)();
    bool reads_ahead;
  };
  const std::vector<Case> cases = {
      {"never waiting", NeverWaiting, false},
      {"waiting", AlwaysWaiting, true},
      {"waiting, the host's CPUs never idle", WaitingOnABusyHost, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    MakeOutside(tmp / "outside");
    MakeTree(tmp / "tree", tmp / "outside");
    const Roots unconfined;
    ReadAheadHandlers handlers(unconfined, c.sense());
    OpenWatch watch;
    watch.Add(tmp / "tree/a/deep");
    handlers.List(tmp / "tree/*");
    handlers.List(tmp / "tree/c/*");  // elsewhere in the same tree
    handlers.List(tmp / "tree/a/*");
    EXPECT_EQ(watch.Events(c.reads_ahead ? 5000ms : 300ms) > 0, c.reads_ahead);
  }
}

TEST(ReadAheadTest, ADirectoryChangedAfterItWasReadAheadIsAnsweredAsItIs) {
  TempDir tmp;
  MakeOutside(tmp / "outside");
  MakeTree(tmp / "tree", tmp / "outside");
  const std::string tree = tmp / "tree";
  const Roots unconfined;
  ReadAheadHandlers handlers(unconfined);
  OpenWatch watch;
  watch.Add(tree + "/a/deep");
  watch.Add(tree + "/c/x");
  const std::string top = handlers.List(tree + "/*");
  EXPECT_EQ(Children(tree, top).size(), 4u);
  ASSERT_GT(watch.Events(5000ms), 0u);  // the read-ahead reached the second level
  ASSERT_EQ(::rename((tree + "/a").c_str(), (tree + "/renamed").c_str()), 0);
  ASSERT_EQ(::unlink((tree + "/b/four").c_str()), 0);
  ASSERT_EQ(::rmdir((tree + "/b").c_str()), 0);
  WriteFile(tree + "/c/x/new", "new");

  EXPECT_EQ(handlers.List(tree + "/c/*"), List(tree + "/c/*"));
  const std::string x = handlers.List(tree + "/c/x/*");
  EXPECT_TRUE(SameBytes(x, List(tree + "/c/x/*")));
  EXPECT_NE(x.find(std::string("new\0", 4)), std::string::npos);
  EXPECT_EQ(handlers.List(tree + "/b/*"), "");
  EXPECT_EQ(handlers.List(tree + "/a/*"), "");
  EXPECT_TRUE(SameBytes(handlers.List(tree + "/renamed/*"), List(tree + "/renamed/*")));
  EXPECT_EQ(Children(tree + "/renamed", handlers.List(tree + "/renamed/*")).size(), 1u);
}

TEST(ReadAheadTest, NothingBeneathALinkOutsideTheRootsOrAcrossAMountIsOpened) {
  for (const bool confined : {false, true}) {
    SCOPED_TRACE(confined ? "confined" : "unconfined");
    TempDir tmp;
    MakeOutside(tmp / "outside");
    MakeTree(tmp / "tree", tmp / "outside");
    const std::string tree = tmp / "tree";
    MakeDir(tree + "/c/mnt");
    ScratchMount mount(tree + "/c/mnt");
    if (mount.mounted()) {
      MakeDir(tree + "/c/mnt/inside");
      MakeDir(tree + "/c/mnt/inside/deeper");
    }
    const Roots roots = confined ? Roots::Parse(tree) : Roots();
    ReadAheadHandlers handlers(roots);
    OpenWatch outside;
    outside.Add(tmp / "outside");
    outside.Add(tmp / "outside/inner");
    if (mount.mounted()) outside.Add(tree + "/c/mnt");
    OpenWatch reached;
    reached.Add(tree + "/c/x");
    reached.Add(tree + "/a/deep/deeper");
    handlers.List(tree + "/*");
    ASSERT_GT(reached.Events(5000ms), 0u);
    // Everything but the mount, which the walk never lists itself.
    DepthFirstWalk(tree, [&](const std::string& p) { return handlers.List(p); }, {tree + "/c/mnt"});
    std::this_thread::sleep_for(200ms);  // room for a read-ahead that would go astray
    EXPECT_EQ(outside.Events(), 0u);
    if (!mount.mounted()) GTEST_SKIP() << "no tmpfs could be mounted here: the mount case did not run";
  }
}

TEST(ReadAheadTest, AConnectionEndingWithAFullQueueLeavesNoDescriptorOpen) {
  TempDir tmp;
  const std::string wide = tmp / "wide";
  MakeDir(wide);
  for (int i = 0; i < 300; ++i) {
    MakeDir(wide + "/d" + std::to_string(i));
    MakeDir(wide + "/d" + std::to_string(i) + "/sub");
  }
  const Roots unconfined;
  HelperPool pool;
  ReadAhead read_ahead(pool, true, AlwaysWaiting());
  const std::size_t descriptors = OpenDescriptors();
  for (int round = 0; round < 3; ++round) {
    auto queue = std::make_unique<ReadAheadQueue>(&read_ahead);
    HandlerContext context;
    context.read_ahead = queue.get();
    EXPECT_EQ(Children(wide, List(wide + "/*", context)).size(), 300u);
    List(wide + "/d299/*", context);
    queue.reset();  // the connection ends with its read-ahead under way
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (OpenDescriptors() != descriptors && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors) << round;
  }
}

}  // namespace
}  // namespace orvane::testing
