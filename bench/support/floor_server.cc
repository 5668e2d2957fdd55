// Floor server: blocking accept, one detached 4 MiB-stack thread per connection,
// a 4 KiB receive buffer on the thread's stack, one send per reply.
#include "bench/support/floor_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "bench/support/lean_peer.h"
#include "protocol/little_endian.h"

namespace orvane::bench {

namespace {

constexpr std::size_t kStackSize = 4 * 1024 * 1024;
constexpr std::size_t kHeaderSize = 8;

// A null joinable detaches the thread; otherwise the thread stays joinable and its handle is
// stored there, but only once creation has succeeded.
bool StartDetached(void* (*entry)(void*), void* argument, pthread_t* joinable) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kStackSize);
  pthread_attr_setdetachstate(&attributes, joinable ? PTHREAD_CREATE_JOINABLE
                                                    : PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, entry, argument) == 0;
  pthread_attr_destroy(&attributes);
  if (started && joinable) *joinable = thread;
  return started;
}

// Loops because send may accept only part of the bytes. MSG_NOSIGNAL turns a vanished peer into an
// error return instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Carries the server and ownership of the descriptor through the single pointer a thread entry
// receives.
struct FloorServer::Start {
  FloorServer* server;
  UniqueFd fd;
};

FloorServer::FloorServer() : FloorServer(ConnectionLoop()) {}

// Same backlog as the service, so accept bursts meet the same queue.
FloorServer::FloorServer(ConnectionLoop loop)
    : reply_(MissingFileReply()),
      loop_(std::move(loop)),
      listener_(testing::ListenLoopback({.backlog = 15, .reuse_address = true})) {
  if (!StartDetached(AcceptEntry, this, &acceptor_)) {
    throw std::runtime_error("floor: cannot start acceptor");
  }
  running_ = true;
}

FloorServer::~FloorServer() { Stop(); }

void FloorServer::Stop() {
  // Makes a second call a no-op, so an explicit Stop may be followed by the destructor.
  if (!running_) return;
  running_ = false;
  {
    std::lock_guard lock(mutex_);
    // Set before the shutdown, so a connection accepted meanwhile is closed by AcceptLoop instead
    // of joining live_.
    stopping_ = true;
  }
  // Shutting the listening socket down makes the blocked accept return.
  ::shutdown(listener_.fd.get(), SHUT_RDWR);
  // Once the acceptor has ended nothing more enters live_, so the loop below reaches every
  // remaining connection.
  pthread_join(acceptor_, nullptr);
  listener_.fd.reset();
  std::unique_lock lock(mutex_);
  for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
  // Detached threads cannot be joined; the wait releases the mutex so that each can run Forget,
  // and an empty set marks the end.
  all_ended_.wait(lock, [this] { return live_.empty(); });
}

void* FloorServer::AcceptEntry(void* self) {
  static_cast<FloorServer*>(self)->AcceptLoop();
  return nullptr;
}

void* FloorServer::ServeEntry(void* raw) {
  const std::unique_ptr<Start> start(static_cast<Start*>(raw));
  if (start->server->loop_) {
    start->server->loop_(start->fd.get());
  } else {
    start->server->ServeFixedReply(start->fd.get());
  }
  start->server->Forget(std::move(start->fd));
  return nullptr;
}

void FloorServer::AcceptLoop() {
  for (;;) {
    UniqueFd fd(::accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // Registered before its thread starts, so Forget finds the entry however soon the connection
      // ends.
      live_.insert(fd.get());
    }
    auto start = std::make_unique<Start>(Start{this, std::move(fd)});
    // The new thread may free Start before release runs; release only drops the pointer and does
    // not touch the object.
    if (StartDetached(ServeEntry, start.get(), nullptr)) {
      start.release();  // the thread owns it now
    } else {
      Forget(std::move(start->fd));
    }
  }
}

// Closes under the lock, so Stop never shuts down a number already reused.
void FloorServer::Forget(UniqueFd fd) {
  std::lock_guard lock(mutex_);
  live_.erase(fd.get());
  fd.reset();
  if (live_.empty()) all_ended_.notify_all();
}

// Unread bytes lie in [begin, end). Payloads are skipped, not stored, so a frame may exceed the
// buffer. With a payload of 10 and 12 bytes received, the header takes 8, skip falls from 10 to 6,
// and the reply waits for 6 more bytes.
void FloorServer::ServeFixedReply(int fd) {
  char buffer[4096];
  std::size_t begin = 0;
  std::size_t end = 0;
  // Payload bytes of the current frame still to skip; -1 while its header is awaited.
  long long skip = -1;
  for (;;) {
    // Repeats so that several frames from one receive are each answered before blocking again.
    for (bool progressed = true; progressed;) {
      progressed = false;
      if (skip < 0 && end - begin >= kHeaderSize) {
        const std::int32_t length =
            DecodeInt32(std::string_view(buffer + begin + 4, 4));
        begin += kHeaderSize;
        // A negative length counts as zero, and an empty payload is answered at once.
        skip = std::max<std::int32_t>(length, 0);
        progressed = true;
      }
      if (skip >= 0) {
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(skip), end - begin);
        begin += take;
        skip -= static_cast<long long>(take);
        if (skip == 0) {
          if (!SendAll(fd, reply_)) return;
          skip = -1;
          progressed = true;
        }
      }
    }
    if (begin == end) {
      begin = end = 0;
    } else if (end == sizeof buffer) {
      // Only a partial header of at most 7 bytes can remain here. Moving it to the front keeps the
      // receive size above zero; a zero-size recv would return 0 and look like a closed peer. With
      // begin 4090, 6 bytes move and 4090 become free.
      std::memmove(buffer, buffer + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    const ssize_t n = ::recv(fd, buffer + end, sizeof buffer - end, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    end += static_cast<std::size_t>(n);
  }
}

}  // namespace orvane::bench
