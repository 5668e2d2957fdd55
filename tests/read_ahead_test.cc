// The read-ahead of subdirectories, run after every listing (not only on a cold
// cache) so that it does its work here: no reply depends on it, a directory changed
// while queued is answered as it is when asked for, it opens nothing beneath a link
// or outside the roots, a connection that ends leaves no warm running and no
// descriptor open, and a connection that jumps into another's read-ahead keeps its own.
#include "fsops/read_ahead.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/listing.h"
#include "fsops/roots.h"
#include "base/unique_fd.h"
#include "tests/listing_test_util.h"
#include "tests/support/in_process_service.h"
#include "tests/support/temp_dir.h"

namespace orvane::testing {
namespace {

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

// The child directories a reply names, as a backup server would descend into them.
std::vector<std::string> Children(const std::string& dir, const std::string& reply) {
  std::vector<std::string> children;
  for (const auto& record : client::DecodeListing(reply)) {
    if ((record.attr & AttrDirectory) == 0 || (record.attr & AttrSymLink) != 0 ||
        record.name == "." || record.name == "..") {
      continue;
    }
    children.push_back(dir + "/" + record.name);
  }
  return children;
}

// A depth-first walk, last child first, with one ListDir "DIR/*" per directory;
// every reply by its directory.
template <typename ListFn>
std::map<std::string, std::string> Walk(const std::string& root, ListFn list) {
  std::map<std::string, std::string> replies;
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    const std::string dir = stack.back();
    stack.pop_back();
    const std::string reply = list(dir + "/*");
    replies[dir] = reply;
    for (auto& child : Children(dir, reply)) stack.push_back(std::move(child));
  }
  return replies;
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
  // Events seen so far, drained.
  std::size_t Events() {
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

// The handler with a read-ahead pool and queue of its own, run after every listing.
struct ReadAheadHandlers {
  explicit ReadAheadHandlers(const Roots& roots, std::size_t threads = 4)
      : pool(threads, false), queue(&pool, roots) {
    context.roots = &roots;
    context.read_ahead = &queue;
  }
  std::string List(std::string_view payload) { return testing::List(payload, context); }

  ReadAheadPool pool;
  ReadAheadQueue queue;
  HandlerContext context;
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
  ProxySettings with;
  with.read_ahead_only_when_cold = false;
  ProxySettings without;
  without.read_ahead_threads = 0;
  InProcessService on(std::move(with));
  InProcessService off(std::move(without));
  const auto on_client = on.Connect();
  const auto off_client = off.Connect();
  const auto on_replies = Walk(tmp / "tree", [&](const std::string& p) { return on_client->Call(kListDir, p); });
  const auto off_replies = Walk(tmp / "tree", [&](const std::string& p) { return off_client->Call(kListDir, p); });
  EXPECT_EQ(on_replies.size(), 50u);
  ASSERT_EQ(on_replies.size(), off_replies.size());
  for (const auto& [dir, reply] : off_replies) {
    EXPECT_TRUE(SameBytes(on_replies.at(dir), reply)) << dir;
  }
}

// When the change is made: before any warm (the pool held), at the moment the warm of
// the changed directory starts, or after every warm has ended.
enum class ChangeAt { kQueued, kWarming, kWarmed };

TEST(ReadAheadTest, ADirectoryChangedWhileQueuedIsAnsweredAsItIsWhenAskedFor) {
  for (const ChangeAt at : {ChangeAt::kQueued, ChangeAt::kWarming, ChangeAt::kWarmed}) {
    SCOPED_TRACE(static_cast<int>(at));
    TempDir tmp;
    MakeOutside(tmp / "outside");
    MakeTree(tmp / "tree", tmp / "outside");
    const std::string tree = tmp / "tree";
    const Roots unconfined;
    ReadAheadHandlers handlers(unconfined);
    std::atomic<bool> changed{false};
    auto change = [&] {
      if (changed.exchange(true)) return;
      ASSERT_EQ(::rename((tree + "/a").c_str(), (tree + "/renamed").c_str()), 0);
      ASSERT_EQ(::unlink((tree + "/b/four").c_str()), 0);
      ASSERT_EQ(::rmdir((tree + "/b").c_str()), 0);
      WriteFile(tree + "/c/x/new", "new");
    };
    if (at == ChangeAt::kWarming) {
      handlers.pool.SetWarmHook([&](std::string_view, std::string_view) { change(); });
    }
    if (at == ChangeAt::kQueued) handlers.pool.Hold(true);
    const std::string top = handlers.List(tree + "/*");
    EXPECT_EQ(Children(tree, top).size(), 4u);
    if (at == ChangeAt::kWarmed) handlers.pool.WaitUntilIdle();
    if (at != ChangeAt::kWarming) change();
    handlers.pool.Hold(false);
    handlers.pool.WaitUntilIdle();
    ASSERT_TRUE(changed);

    EXPECT_EQ(handlers.List(tree + "/a/*"), "");
    EXPECT_EQ(handlers.List(tree + "/b/*"), "");
    EXPECT_TRUE(SameBytes(handlers.List(tree + "/renamed/*"), List(tree + "/renamed/*")));
    EXPECT_EQ(Children(tree + "/renamed", handlers.List(tree + "/renamed/*")).size(), 1u);
    const std::string x = handlers.List(tree + "/c/x/*");
    EXPECT_TRUE(SameBytes(x, List(tree + "/c/x/*")));
    EXPECT_NE(x.find(std::string("new\0", 4)), std::string::npos);
  }
}

TEST(ReadAheadTest, NothingBeneathALinkOrOutsideTheRootsIsOpened) {
  struct Case {
    bool confined;
    bool swap;  // the directory about to be warmed becomes a link to the outside
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.confined ? "confined" : "unconfined") + (c.swap ? ", swapped" : ""));
    TempDir tmp;
    MakeOutside(tmp / "outside");
    MakeTree(tmp / "tree", tmp / "outside");
    const std::string tree = tmp / "tree";
    const Roots roots = c.confined ? Roots::Parse(tree) : Roots();
    ReadAheadHandlers handlers(roots);
    std::vector<std::string> warmed;
    std::mutex warmed_mutex;
    handlers.pool.SetWarmHook([&](std::string_view dir, std::string_view name) {
      const std::string path = std::string(dir) + std::string(name);
      {
        std::lock_guard lock(warmed_mutex);
        warmed.push_back(path);
      }
      if (c.swap && name == "c") {
        ASSERT_EQ(::rename(path.c_str(), (tree + "/c.moved").c_str()), 0);
        ASSERT_EQ(::symlink((tmp / "outside").c_str(), path.c_str()), 0);
      }
    });
    OpenWatch watch;
    watch.Add(tmp / "outside");
    watch.Add(tmp / "outside/inner");
    // The read-ahead runs through the tree from its top before the walk asks for more.
    handlers.List(tree + "/*");
    handlers.pool.WaitUntilIdle();
    if (!c.swap) Walk(tree, [&](const std::string& p) { return handlers.List(p); });
    handlers.pool.WaitUntilIdle();
    EXPECT_EQ(watch.Events(), 0u);
    std::lock_guard lock(warmed_mutex);
    // a, the two below it, b, c and, unless c became a link, the three below c
    EXPECT_EQ(warmed.size(), c.swap ? 5u : 8u);
    for (const auto& path : warmed) {
      EXPECT_EQ(path.find("out"), std::string::npos) << path;
      EXPECT_EQ(path.find("to_dir"), std::string::npos) << path;
    }
  }
}

// Two connections on one pool, run after every listing, with the pool's warms recorded.
struct TwoConnections {
  explicit TwoConnections(std::size_t walker_limit) : pool(4, false, walker_limit) {
    pool.SetWarmHook([this](std::string_view dir, std::string_view name) {
      std::lock_guard lock(warmed_mutex);
      warmed.insert(std::string(dir) + std::string(name));
    });
    first_context.read_ahead = &first;
    second_context.read_ahead = &second;
  }
  // How many of dir's subdirectories p, q and r were warmed since the last look.
  std::size_t WarmedIn(const std::string& dir) {
    pool.WaitUntilIdle();
    std::lock_guard lock(warmed_mutex);
    std::size_t count = 0;
    for (const char* name : {"p", "q", "r"}) count += warmed.count(dir + "/" + name);
    warmed.clear();
    return count;
  }

  const Roots unconfined;
  ReadAheadPool pool;
  std::mutex warmed_mutex;
  std::set<std::string> warmed;
  ReadAheadQueue first{&pool, unconfined};
  ReadAheadQueue second{&pool, unconfined};
  HandlerContext first_context;
  HandlerContext second_context;
};

// Several connections walking one tree take turns in its subtrees: a connection that
// asks for a directory another connection's read-ahead covers keeps what it queued,
// and its replies are still read afresh.
TEST(ReadAheadTest, AJumpIntoAnotherConnectionsReadAheadKeepsTheQueue) {
  TempDir tmp;
  MakeOutside(tmp / "outside");
  MakeTree(tmp / "tree", tmp / "outside");
  const std::string tree = tmp / "tree";
  const std::string other = tmp / "other";
  MakeDir(other);
  for (const char* dir : {"p", "q", "r"}) MakeDir(other + "/" + dir);
  TwoConnections two(8);  // room for both to walk at once with the read-ahead serving each
  two.pool.Hold(true);
  List(tree + "/*", two.first_context);    // the first connection reads ahead in the tree
  List(other + "/*", two.second_context);  // the second one elsewhere
  // The second connection jumps into the tree, where the first one reads ahead.
  const std::string c = List(tree + "/c/*", two.second_context);
  EXPECT_TRUE(SameBytes(c, List(tree + "/c/*")));
  two.pool.Hold(false);
  EXPECT_EQ(two.WarmedIn(other), 3u);
  // What it warmed is answered as it is when asked for.
  WriteFile(other + "/q/new", "new");
  const std::string q = List(other + "/q/*", two.second_context);
  EXPECT_TRUE(SameBytes(q, List(other + "/q/*")));
  EXPECT_NE(q.find(std::string("new\0", 4)), std::string::npos);
  two.pool.WaitUntilIdle();
}

// Two connections walking at once, where two walkers are the limit: neither is read
// ahead of while both walk; once one has stopped, the other is again.
TEST(ReadAheadTest, ItStandsAsideWhileAsManyConnectionsWalkAsTheLimit) {
  TempDir tmp;
  for (const char* tree : {"one", "two", "three", "four"}) {
    for (const char* dir : {"", "/p", "/q", "/r"}) MakeDir(tmp / (std::string(tree) + dir));
  }
  TwoConnections two(2);
  List(tmp / "one/*", two.first_context);  // walking alone
  EXPECT_EQ(two.WarmedIn(tmp / "one"), 3u);
  List(tmp / "two/*", two.second_context);  // the first one walks too
  EXPECT_EQ(two.WarmedIn(tmp / "two"), 0u);
  List(tmp / "three/*", two.first_context);  // both walk
  EXPECT_EQ(two.WarmedIn(tmp / "three"), 0u);
  EXPECT_EQ(two.first.Queued() + two.second.Queued(), 0u);
  // The first one stops; the second lists on until the first one's last listing lies
  // outside the window.
  for (std::uint64_t i = 1; i < ReadAheadPool::kWalkingWindow; ++i) List(tmp / "two/q/*", two.second_context);
  List(tmp / "four/*", two.second_context);
  EXPECT_EQ(two.WarmedIn(tmp / "four"), 3u);
}

TEST(ReadAheadTest, AConnectionEndingWithAFullQueueLeavesNoWarmRunningAndNoDescriptorOpen) {
  TempDir tmp;
  const std::string wide = tmp / "wide";
  MakeDir(wide);
  constexpr int kSubdirectories = static_cast<int>(ReadAheadPool::kAheadLimit) + 50;
  for (int i = 0; i < kSubdirectories; ++i) MakeDir(wide + "/d" + std::to_string(i));
  const Roots unconfined;
  ReadAheadPool pool(4, false);
  // The last four warms the connection may hand out wait at their start until the test
  // lets them go, so it ends with all it may hand out handed out and warms running.
  constexpr int kFree = static_cast<int>(ReadAheadPool::kAheadLimit) - 4;
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool open = false;
  int started = 0;
  int held = 0;
  pool.SetWarmHook([&](std::string_view, std::string_view) {
    std::unique_lock lock(gate_mutex);
    if (++started <= kFree) return;
    ++held;
    gate_changed.notify_all();
    gate_changed.wait(lock, [&] { return open; });
  });
  const std::size_t descriptors = OpenDescriptors();
  auto queue = std::make_unique<ReadAheadQueue>(&pool, unconfined);
  HandlerContext context;
  context.read_ahead = queue.get();
  EXPECT_EQ(Children(wide, List(wide + "/*", context)).size(), static_cast<std::size_t>(kSubdirectories));
  {
    std::unique_lock lock(gate_mutex);
    gate_changed.wait(lock, [&] { return held == 4; });
  }
  EXPECT_EQ(queue->HandedOut(), ReadAheadPool::kAheadLimit);
  EXPECT_LE(queue->Queued(), ReadAheadPool::kQueueLimit);
  EXPECT_EQ(pool.Busy(), 4u);

  std::size_t busy_at_end = 99;
  std::thread ending([&] {
    queue.reset();  // the connection ends
    busy_at_end = pool.Busy();
  });
  // Room for an ending that would not wait for its warms to show itself; the test
  // passes without it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate_changed.notify_all();
  ending.join();
  EXPECT_EQ(busy_at_end, 0u);
  pool.WaitUntilIdle();
  EXPECT_EQ(pool.Busy(), 0u);
  {
    std::lock_guard lock(gate_mutex);
    EXPECT_EQ(started, static_cast<int>(ReadAheadPool::kAheadLimit));  // nothing after the end
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
}  // namespace orvane::testing
