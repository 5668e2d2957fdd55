// Floor server: blocking accept, one detached 4 MiB-stack thread per connection,
// a 4 KiB receive buffer on the thread's stack, one send per reply.
#include "bench/support/floor_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "bench/support/lean_peer.h"
#include "protocol/little_endian.h"

namespace orvane::bench {

namespace {

constexpr std::size_t kStackSize = 4 * 1024 * 1024;
constexpr std::size_t kHeaderSize = 8;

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

struct FloorServer::Start {
  FloorServer* server;
  int fd;
};

FloorServer::FloorServer() : FloorServer(ConnectionLoop()) {}

FloorServer::FloorServer(ConnectionLoop loop) : reply_(MissingFileReply()), loop_(std::move(loop)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("floor: socket failed");
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Same backlog as the service, so accept bursts meet the same queue.
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 15) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("floor: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  if (!StartDetached(AcceptEntry, this, &acceptor_)) {
    ::close(listen_fd_);
    throw std::runtime_error("floor: cannot start acceptor");
  }
  running_ = true;
}

FloorServer::~FloorServer() { Stop(); }

void FloorServer::Stop() {
  if (!running_) return;
  running_ = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Shutting the listening socket down makes the blocked accept return.
  ::shutdown(listen_fd_, SHUT_RDWR);
  pthread_join(acceptor_, nullptr);
  ::close(listen_fd_);
  std::unique_lock lock(mutex_);
  for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
  all_ended_.wait(lock, [this] { return live_.empty(); });
}

void* FloorServer::AcceptEntry(void* self) {
  static_cast<FloorServer*>(self)->AcceptLoop();
  return nullptr;
}

void* FloorServer::ServeEntry(void* raw) {
  const Start start = *static_cast<Start*>(raw);
  delete static_cast<Start*>(raw);
  if (start.server->loop_) {
    start.server->loop_(start.fd);
  } else {
    start.server->ServeFixedReply(start.fd);
  }
  start.server->Forget(start.fd);
  return nullptr;
}

void FloorServer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      live_.insert(fd);
    }
    auto* start = new Start{this, fd};
    if (!StartDetached(ServeEntry, start, nullptr)) {
      delete start;
      Forget(fd);
    }
  }
}

void FloorServer::Forget(int fd) {
  std::lock_guard lock(mutex_);
  live_.erase(fd);
  ::close(fd);
  if (live_.empty()) all_ended_.notify_all();
}

void FloorServer::ServeFixedReply(int fd) {
  char buffer[4096];
  std::size_t begin = 0;
  std::size_t end = 0;
  // Payload bytes of the current frame still to skip; -1 while its header is awaited.
  long long skip = -1;
  for (;;) {
    for (bool progressed = true; progressed;) {
      progressed = false;
      if (skip < 0 && end - begin >= kHeaderSize) {
        const std::int32_t length =
            DecodeInt32(std::string_view(buffer + begin + 4, 4));
        begin += kHeaderSize;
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
