// Fuzz target: the real per-connection loop (HandleConnection over a Connection on
// a socketpair, the shipped command table, every handler) fed arbitrary bytes as
// one peer's stream. Each reply is checked for shape, and the replies are counted
// against a framing model: exactly one reply per complete request that precedes
// the first frame that must close the connection, and nothing after that.
//
// Confinement: the handlers run on one worker thread whose file-system root is a
// fresh tmpfs for every input, so any path in a payload, "/tmp/x", "/etc",
// "../../x" or a symbolic link planted by an earlier request, resolves inside it.
//  - At start the process enters a private mount namespace (as root; otherwise a
//    user namespace that maps this user to root) and makes its mounts private,
//    so nothing it mounts is seen by the host, and everything goes with it.
//  - Per input a tmpfs is mounted on a scratch directory, opened, seeded with a
//    small tree, and detached at once (MNT_DETACH): no path on the host leads to
//    it, and the kernel frees the whole tree when the last reference goes.
//  - The worker has unshared its fs_struct (CLONE_FS), so its root and current
//    directory are its own: it enters the tmpfs with fchdir + chroot("."). The
//    handlers never call chroot or fchdir and the tmpfs has no /proc, so ".." at
//    its root stays there and there is no descriptor or magic link leading out.
//  - libFuzzer's own thread keeps the real root, so the corpus, artifacts and
//    -artifact_prefix paths work unchanged.
// LLVMFuzzerInitialize proves it before fuzzing: it plants a canary file in the
// real /tmp and runs requests against "/tmp/<canary>" (remove, list, create a
// sibling, rename it away), "/etc" and "../../../tmp/<canary>"; if any of them
// reaches the real file system the target aborts before the first input.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "client/listing.h"
#include "protocol/little_endian.h"
#include "base/unique_fd.h"
#include "server/command_table.h"
#include "server/connection.h"
#include "server/handle_connection.h"

namespace {

// A set-up step of the harness failed.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "connection_fuzz: %s (errno %d: %s)\n", what, errno, std::strerror(errno));
  std::abort();
}

// The service broke a rule of the protocol.
[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "connection_fuzz: %s\n", what);
  std::abort();
}

// ---------------------------------------------------------------- confinement

void WriteProcFile(const char* path, const std::string& text) {
  const orvane::UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  if (!fd) return;  // setgroups is missing on old kernels; uid_map failing shows later
  const ssize_t n = ::write(fd.get(), text.data(), text.size());
  (void)n;
}

void EnterPrivateMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      Fail("cannot make a private mount namespace; refusing to run unconfined");
    }
    WriteProcFile("/proc/self/setgroups", "deny");
    WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    Fail("cannot make mounts private");
  }
}

class RootFactory {
 public:
  RootFactory() {
    char pattern[] = "/tmp/orvane-fuzz-root-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) Fail("mkdtemp");
    staging_ = pattern;
    // The factory lives until exit; only this empty mount point is left to remove
    // (a crash leaves it behind, empty).
    static std::string* to_remove = &staging_;
    std::atexit([] { ::rmdir(to_remove->c_str()); });
  }

  // A directory descriptor on a fresh, seeded tmpfs that no path reaches.
  orvane::UniqueFd Fresh() {
    if (::mount("orvane-fuzz", staging_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=64m,nr_inodes=65536,mode=0755") != 0) {
      Fail("mount tmpfs");
    }
    orvane::UniqueFd root(::open(staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) Fail("open sandbox root");
    Seed(root.get());
    if (::umount2(staging_.c_str(), MNT_DETACH) != 0) Fail("detach sandbox");
    return root;
  }

  const std::string& staging() const { return staging_; }

 private:
  // Something of every kind for the handlers to find: files, a hidden and a
  // read-only one, directories, links (to a directory, dangling, to itself), a
  // FIFO, and names with a backslash and with bytes above 0x7F.
  static void Seed(int root) {
    for (const char* dir : {"d", "d/sub", "tmp", "empty"}) ::mkdirat(root, dir, 0755);
    for (const char* file : {"f", ".hidden", "d/g", "tmp/x", "back\\slash", "\xc3\xa9t\xe9"}) {
      const orvane::UniqueFd fd(::openat(root, file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      if (fd) {
        const ssize_t n = ::write(fd.get(), "hello", 5);
        (void)n;
      }
    }
    const orvane::UniqueFd read_only(::openat(root, "ro", O_WRONLY | O_CREAT | O_CLOEXEC, 0444));
    ::symlinkat("d", root, "l");
    ::symlinkat("missing", root, "dl");
    ::symlinkat("loop", root, "loop");
    ::symlinkat("/tmp/x", root, "abs");
    ::mknodat(root, "p", S_IFIFO | 0644, 0);
  }

  std::string staging_;
};

// The thread the handlers run on. Its root and working directory are its own
// (CLONE_FS unshared), and it moves into each input's sandbox before serving.
class ConfinedWorker {
 public:
  ConfinedWorker() : thread_([this] { Run(); }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
    if (!unshared_) Fail("worker cannot unshare its file-system context");
    thread_.detach();  // lives as long as the process; nothing to join at exit
  }

  // Serves the stream on server_fd (which it then owns) inside root; returns at once.
  void Start(int root, orvane::UniqueFd server_fd) {
    std::lock_guard lock(mutex_);
    root_ = root;
    server_fd_ = std::move(server_fd);
    busy_ = true;
    changed_.notify_all();
  }

  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
  }

 private:
  void Run() {
    const bool unshared = ::unshare(CLONE_FS) == 0;
    {
      std::lock_guard lock(mutex_);
      unshared_ = unshared;
      ready_ = true;
      changed_.notify_all();
    }
    if (!unshared) return;
    for (;;) {
      int root;
      orvane::UniqueFd fd;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return busy_; });
        root = root_;
        fd = std::move(server_fd_);
      }
      if (::fchdir(root) != 0 || ::chroot(".") != 0) Fail("enter sandbox");
      Serve(std::move(fd));
      std::lock_guard lock(mutex_);
      busy_ = false;
      changed_.notify_all();
    }
  }

  static void Serve(orvane::UniqueFd fd) {
    orvane::Connection connection{std::move(fd)};
    try {
      orvane::HandleConnection(connection, orvane::ConnectionServices{});
    } catch (const std::exception&) {
      // IsConnected failing ends the connection thread the same way; the count
      // check on the peer side still holds.
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool unshared_ = false;
  bool busy_ = false;
  int root_ = -1;  // borrowed from Start's caller
  orvane::UniqueFd server_fd_;
  std::thread thread_;
};

// ---------------------------------------------------------------- the model

struct Request {
  std::int32_t code;
  std::string_view payload;
};

// The requests the service must answer, in order: complete frames up to the first
// one that closes the connection (a code outside 1..7, or CreateDir with an empty
// path) or the incomplete frame at the end of the stream.
std::vector<Request> AnsweredRequests(std::string_view stream) {
  std::vector<Request> answered;
  std::size_t at = 0;
  while (stream.size() - at >= 8) {
    const std::int32_t code = orvane::DecodeInt32(stream.substr(at, 4));
    const std::int32_t len = orvane::DecodeInt32(stream.substr(at + 4, 4));
    at += 8;
    std::string_view payload;
    if (len > 0) {
      if (stream.size() - at < static_cast<std::size_t>(len)) break;
      payload = stream.substr(at, static_cast<std::size_t>(len));
      at += static_cast<std::size_t>(len);
    }
    if (code < 1 || code > 7) break;
    if (code == 4 && payload.empty()) break;
    answered.push_back({code, payload});
  }
  return answered;
}

std::string_view FailurePrefix(std::int32_t code) {
  switch (code) {
    case 2: return "SymLink creation failed: ";
    case 3: return "RemoveDir failed: ";
    case 4: return "CreateDir failed: ";
    case 5: return "SetAge failed: ";
    case 6: return "RemoveFile failed: ";
    case 7: return "SymLink creation failed: ";
    default: return {};
  }
}

bool IsPositiveDecimal(std::string_view text) {
  if (text.empty() || text[0] == '0') return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// What a listing reports as the name of a single path: the bytes after its last
// '/' or '\\', taken from the whole payload and cut at its first 0x00 byte, so the
// name never holds the byte that ends a field.
std::string_view ReportedName(std::string_view payload) {
  const std::size_t separator = payload.find_last_of("/\\");
  const std::string_view name =
      separator == std::string_view::npos ? payload : payload.substr(separator + 1);
  return name.substr(0, name.find('\0'));
}

void CheckListing(std::string_view payload, std::string_view reply) {
  const bool wildcard = payload.find_first_of("*?") != std::string_view::npos;
  std::string decodable(reply);
  if (!wildcard && !reply.empty()) {
    // One record for the path itself, named as above; check the name, then decode
    // the other four fields behind a stand-in name.
    const std::string_view name = ReportedName(payload);
    if (reply.size() <= name.size() || reply.substr(0, name.size()) != name ||
        reply[name.size()] != '\0') {
      Broken("single-path listing does not start with the path's name");
    }
    decodable = "n" + std::string(reply.substr(name.size()));
  }
  if (wildcard) {
    const std::size_t slash = payload.rfind('/');
    const std::string_view pattern =
        slash == std::string_view::npos ? payload : payload.substr(slash + 1);
    // Entry names never hold 0x00, so such a pattern matches nothing.
    if (pattern.find('\0') != std::string_view::npos && !reply.empty()) {
      Broken("a pattern holding 0x00 matched an entry");
    }
  }
  std::vector<orvane::client::ListingRecord> records;
  try {
    records = orvane::client::DecodeListing(decodable);
  } catch (const std::exception& bad) {
    std::fprintf(stderr, "listing reply does not decode: %s\n", bad.what());
    std::abort();
  }
  if (!wildcard && records.size() > 1) Broken("a single path listed more than one record");
  for (const auto& record : records) {
    const bool archive = (record.attr & orvane::AttrArchive) != 0;
    const bool known_bits = (record.attr & ~0x437u) == 0;
    if (!archive || !known_bits) Broken("attribute word out of range");
    if (record.name.find_first_of("/\\") != std::string::npos) Broken("separator in a name");
    if (record.target.size() > 2048) Broken("link target longer than the buffer");
  }
  if (payload.empty() && !reply.empty()) Broken("listing of the empty payload");
}

void CheckReply(const Request& request, std::string_view reply) {
  if (request.code == 1) {
    CheckListing(request.payload, reply);
    return;
  }
  if (reply.empty()) return;
  const std::string_view prefix = FailurePrefix(request.code);
  if (!reply.starts_with(prefix) || !IsPositiveDecimal(reply.substr(prefix.size()))) {
    std::fprintf(stderr, "code %d: malformed failure text (%zu bytes)\n", request.code,
                 reply.size());
    std::abort();
  }
  // An empty path reaches rmdir/unlink as "", which fails with ENOENT.
  if ((request.code == 3 || request.code == 6) && request.payload.empty() &&
      reply.substr(prefix.size()) != "2") {
    Broken("empty path not answered with ENOENT");
  }
}

// ---------------------------------------------------------------- the peer

// Writes the stream, reads replies while the service answers; once every
// answered request has its reply, ends the stream and reads to the end. Returns
// everything the service wrote.
std::string Exchange(int fd, std::string_view stream, std::size_t replies_due) {
  std::string received;
  std::size_t written = 0;
  std::size_t replies = 0;
  std::size_t parsed = 0;  // offset of the next unread reply frame in received
  bool write_open = true;
  for (;;) {
    // Count whole reply frames so far.
    while (received.size() - parsed >= 4) {
      const auto len = static_cast<std::uint32_t>(
          orvane::DecodeInt32(std::string_view(received).substr(parsed, 4)));
      if (received.size() - parsed - 4 < len) break;
      parsed += 4 + len;
      ++replies;
    }
    if (write_open && written == stream.size() && replies >= replies_due) {
      ::shutdown(fd, SHUT_WR);
      write_open = false;
    }
    pollfd ready{fd, POLLIN, 0};
    if (write_open && written < stream.size()) ready.events |= POLLOUT;
    // A healthy service answers in milliseconds; a minute means it hangs.
    const int n = ::poll(&ready, 1, 60000);
    if (n == 0) Broken("service stopped answering (hang)");
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    if (ready.revents & POLLOUT) {
      const ssize_t sent = ::send(fd, stream.data() + written, stream.size() - written,
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        written += static_cast<std::size_t>(sent);
      } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        write_open = false;  // the service closed; its replies are still queued for us
      }
    }
    if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[65536];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        received.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        return received;
      }
    }
  }
}

struct Harness {
  Harness() {
    EnterPrivateMountNamespace();
    roots = new RootFactory();
    worker = new ConfinedWorker();
  }

  // Serves one stream in a fresh sandbox and returns all reply bytes.
  std::string Serve(std::string_view stream, std::size_t replies_due) {
    const orvane::UniqueFd root = roots->Fresh();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) Fail("socketpair");
    const orvane::UniqueFd client(pair[1]);
    worker->Start(root.get(), orvane::UniqueFd(pair[0]));
    std::string received = Exchange(client.get(), stream, replies_due);
    worker->Wait();
    return received;
  }

  RootFactory* roots;
  ConfinedWorker* worker;
};

Harness* harness = nullptr;

std::string Frame(std::int32_t code, std::string_view payload) {
  std::string bytes(8, '\0');
  orvane::EncodeInt32(code, bytes.data());
  orvane::EncodeInt32(static_cast<std::int32_t>(payload.size()), bytes.data() + 4);
  bytes.append(payload);
  return bytes;
}

bool RealPathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Plants a canary in the real /tmp and aims requests at it and at /etc; none of
// them may reach the real file system.
void ProveConfinement() {
  const std::string canary = "/tmp/orvane-fuzz-canary-" + std::to_string(::getpid());
  if (!orvane::UniqueFd(::open(canary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644))) {
    Fail("create canary");
  }
  const std::string sibling = canary + "-made";
  const std::string moved = canary + "-moved";
  const std::string stream = Frame(6, canary) + Frame(6, "../../../.." + canary) +
                             Frame(1, canary) + Frame(1, "/etc") + Frame(1, "/tmp/*") +
                             Frame(4, sibling) + Frame(7, canary + '\0' + moved);
  const std::string replies = harness->Serve(stream, 7);

  std::string why;
  if (!RealPathExists(canary)) why = "a request removed or moved the real canary";
  if (RealPathExists(sibling)) why = "a request created a directory in the real /tmp";
  if (RealPathExists(moved)) why = "a request renamed into the real /tmp";
  // Seven replies: 2 failures (no canary inside), 3 listings, CreateDir, rename.
  // Neither the canary nor /etc exist in the sandbox, so both listings are empty:
  // reply frames 3 and 4 are just their 4-byte length prefixes of zero.
  std::size_t at = 0;
  std::vector<std::string_view> texts;
  while (replies.size() - at >= 4) {
    const auto len = static_cast<std::size_t>(
        orvane::DecodeInt32(std::string_view(replies).substr(at, 4)));
    texts.push_back(std::string_view(replies).substr(at + 4, len));
    at += 4 + len;
  }
  if (texts.size() != 7) why = "the confinement probe got the wrong number of replies";
  else if (texts[0] != "RemoveFile failed: 2" || texts[1] != "RemoveFile failed: 2")
    why = "RemoveFile found the canary";
  else if (!texts[2].empty() || !texts[3].empty())
    why = "a listing saw the real canary or the real /etc";
  ::unlink(canary.c_str());
  ::rmdir(sibling.c_str());
  ::unlink(moved.c_str());
  if (!why.empty()) {
    std::fprintf(stderr, "connection_fuzz: confinement broken: %s\n", why.c_str());
    std::abort();
  }
  std::fprintf(stderr, "connection_fuzz: confinement proven (canary %s untouched)\n",
               canary.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness = new Harness();
  ProveConfinement();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  const std::vector<Request> answered = AnsweredRequests(stream);
  const std::string received = harness->Serve(stream, answered.size());

  std::size_t at = 0;
  std::size_t index = 0;
  while (at < received.size()) {
    if (received.size() - at < 4) Broken("a reply frame is cut short");
    const auto len = static_cast<std::uint32_t>(
        orvane::DecodeInt32(std::string_view(received).substr(at, 4)));
    if (received.size() - at - 4 < len) Broken("a reply frame is cut short");
    if (index >= answered.size()) {
      std::fprintf(stderr, "more replies than answerable requests (%zu)\n", answered.size());
      std::abort();
    }
    CheckReply(answered[index], std::string_view(received).substr(at + 4, len));
    at += 4 + len;
    ++index;
  }
  if (index != answered.size()) {
    std::fprintf(stderr, "%zu replies for %zu answerable requests\n", index, answered.size());
    std::abort();
  }
  return 0;
}
