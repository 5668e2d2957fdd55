// The stack holds paths still to list; `outstanding` counts those taken or waiting,
// so a worker that finds the stack empty waits while another may still push, and all
// end when it reaches 0. Children are pushed in reply order and popped last first.
#include "bench/support/tree_walk.h"

#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/lean_peer.h"
#include "protocol/attributes.h"
#include "protocol/little_endian.h"

namespace orvane::bench {

namespace {

using Clock = std::chrono::steady_clock;

// The command word that opens each request; the reply carries no command word, only a length.
constexpr std::int32_t kListDir = 1;
// Starting size of the reply buffer. A longer reply grows it, and it is not shrunk again.
constexpr std::size_t kFirstRead = 64 * 1024;
// Waiting in short steps lets an idle worker check the deadline even when nobody notifies it.
constexpr auto kWaitStep = std::chrono::milliseconds(50);

// Only the path hash is multiplied before the two are joined, so exchanging path and reply changes
// the result. The shifts and multiplications then spread each bit, since the results are merely
// added up later.
std::uint64_t Mix(std::uint64_t path_hash, std::uint64_t reply_hash) {
  std::uint64_t z = path_hash * 0x9E3779B97F4A7C15ULL ^ reply_hash;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Adds a slash only where one is missing: "/" and "a" give "/a", "/a" and "b" give "/a/b", and an
// empty directory counts as the root.
std::string Join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// Splits the reply into records of five 0x00-terminated fields and collects the
// directories to descend into; false for a reply that is not whole records.
bool Parse(std::string_view dir, std::string_view reply, std::vector<std::string>& children,
           std::size_t& records) {
  // An empty reply is valid and yields no records.
  while (!reply.empty()) {
    std::string_view fields[5];
    for (auto& field : fields) {
      const auto end = reply.find('\0');
      if (end == std::string_view::npos) return false;
      field = reply.substr(0, end);
      reply.remove_prefix(end + 1);
    }
    std::uint32_t attr = 0;
    const auto [at, error] = std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), attr);
    // The whole field must be a decimal number that fits 32 bits: "16" passes, while "", "16x" and
    // "+16" fail.
    if (error != std::errc() || at != fields[3].data() + fields[3].size()) return false;
    ++records;
    const std::string_view name = fields[0];
    // An empty name would list the directory itself again.
    if ((attr & AttrDirectory) == 0 || (attr & AttrSymLink) != 0 || name.empty() || name == "." ||
        name == "..") {
      continue;
    }
    // The fields are views into the reply buffer, which the next request overwrites, so the child
    // path has to be a copy.
    children.push_back(Join(dir, name));
  }
  return true;
}

// State common to the workers. The mutex guards all that changes during the walk; the deadline and
// the directory limit are set before the latch opens and only read afterwards.
struct Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::string> stack;
  std::size_t outstanding = 0;
  std::size_t taken = 0;
  bool stop = false;
  std::string failure;
  Clock::time_point deadline;
  std::size_t max_directories = 0;

  // Call with the mutex held.
  void Fail(std::string why) {
    // The first failure is kept, because later ones may only follow from it.
    if (!stop) failure = std::move(why);
    stop = true;
    wake.notify_all();
  }
};

// Each worker fills its own tally without locking; they are added up after the threads have
// joined.
struct Tally {
  std::size_t directories = 0;
  std::size_t entries = 0;
  std::size_t bytes = 0;
  std::uint64_t digest = 0;
};

// Takes the next directory, waiting while others may still push; false at the end.
bool Take(Shared& shared, std::string& dir) {
  std::unique_lock lock(shared.mutex);
  while (shared.stack.empty() && shared.outstanding > 0 && !shared.stop) {
    shared.wake.wait_for(lock, kWaitStep);
    if (Clock::now() > shared.deadline) shared.Fail("time limit reached");
  }
  // An empty stack here means nothing is outstanding either, which is the normal end.
  if (shared.stop || shared.stack.empty()) return false;
  // Reaching the limit exactly is fine: with a limit of 2, only the third directory taken fails
  // the walk.
  if (++shared.taken > shared.max_directories) {
    shared.Fail("directory limit reached");
    return false;
  }
  // Checked again because the loop above is skipped while the stack has work.
  if (Clock::now() > shared.deadline) {
    shared.Fail("time limit reached");
    return false;
  }
  // The directory stays in the outstanding count until its children have been pushed.
  dir = std::move(shared.stack.back());
  shared.stack.pop_back();
  return true;
}

void Work(Shared& shared, int fd, Tally& tally, std::unordered_map<std::string, std::uint64_t>* replies) {
  Lister lister(fd);
  std::vector<std::string> children;
  std::string dir;
  while (Take(shared, dir)) {
    children.clear();
    std::size_t records = 0;
    const bool listed = lister.List(dir);
    if (!listed || !Parse(dir, lister.reply(), children, records)) {
      std::lock_guard lock(shared.mutex);
      shared.Fail((listed ? "malformed reply for " : "connection failed listing ") + dir);
      return;
    }
    const std::uint64_t reply_hash = HashBytes(lister.reply());
    ++tally.directories;
    tally.entries += records;
    tally.bytes += lister.reply().size();
    // Unsigned addition wraps and ignores order, so the split of directories among workers does
    // not matter.
    tally.digest += Mix(HashBytes(dir), reply_hash);
    if (replies != nullptr) (*replies)[dir] = reply_hash;
    bool finished = false;
    {
      std::lock_guard lock(shared.mutex);
      for (auto& child : children) shared.stack.push_back(std::move(child));
      // Children are added and this directory removed under one lock, so no worker sees 0 too
      // early. With 1 outstanding and 3 children the count becomes 3.
      shared.outstanding += children.size();
      --shared.outstanding;
      finished = shared.outstanding == 0;
    }
    // A directory without children wakes nobody unless it was the last one.
    if (finished || !children.empty()) shared.wake.notify_all();
  }
}

}  // namespace

std::uint64_t HashBytes(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

bool Lister::List(std::string_view dir) {
  const std::string_view tail = !dir.empty() && dir.back() == '/' ? "*" : "/*";
  const std::size_t payload = dir.size() + tail.size();
  request_.resize(8 + payload);
  EncodeInt32(kListDir, request_.data());
  EncodeInt32(static_cast<std::int32_t>(payload), request_.data() + 4);
  std::memcpy(request_.data() + 8, dir.data(), dir.size());
  std::memcpy(request_.data() + 8 + dir.size(), tail.data(), tail.size());
  for (std::string_view out = request_; !out.empty();) {
    // A send may take only part of the request. MSG_NOSIGNAL turns a closed peer into an error
    // instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.remove_prefix(static_cast<std::size_t>(n));
  }
  if (frame_.size() < kFirstRead) frame_.resize(kFirstRead);
  std::size_t have = 0;
  std::size_t total = 4;
  while (have < total) {
    // Asking for the whole free buffer lets a short reply arrive with its prefix in one call.
    const ssize_t n = ::recv(fd_, frame_.data() + have, frame_.size() - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
    // Until the prefix is complete the total is 4; a length of 100 then makes it 104, and a length
    // of 0 ends the loop at once.
    if (total == 4 && have >= 4) {
      const std::int32_t length = DecodeInt32(std::string_view(frame_).substr(0, 4));
      if (length < 0) return false;
      length_ = static_cast<std::size_t>(length);
      total = 4 + length_;
      if (frame_.size() < total) frame_.resize(total);
    }
  }
  // One request is in flight at a time, so nothing may follow its reply.
  return have == total;
}

WalkResult Walk(const std::string& root, const WalkOptions& options) {
  WalkResult result;
  // The map of replies is written without a lock, hence the single connection.
  if (options.connections == 0 || (options.replies != nullptr && options.connections != 1)) {
    result.failure = "bad walk options";
    return result;
  }
  std::vector<UniqueFd> sockets;
  for (std::size_t i = 0; i < options.connections; ++i) {
    sockets.emplace_back(ConnectLoopback(options.port));
    if (!sockets.back().valid()) {
      result.failure = "cannot connect to port " + std::to_string(options.port);
      return result;
    }
  }
  Shared shared;
  shared.stack.push_back(root);
  shared.outstanding = 1;
  shared.max_directories = options.max_directories;
  std::vector<Tally> tallies(options.connections);
  // Holds the workers back until the clock has started and the deadline is set.
  std::latch go(1);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < options.connections; ++i) {
    workers.emplace_back([&, i] {
      go.wait();
      Work(shared, sockets[i].get(), tallies[i], options.replies);
    });
  }
  const auto start = Clock::now();
  shared.deadline = start + options.time_limit;
  go.count_down();
  for (auto& worker : workers) worker.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A failed walk also reports what was counted before it stopped.
  for (const auto& tally : tallies) {
    result.directories += tally.directories;
    result.entries += tally.entries;
    result.reply_bytes += tally.bytes;
    result.digest += tally.digest;
  }
  result.failure = shared.failure;
  result.ok = !shared.stop;
  return result;
}

}  // namespace orvane::bench
