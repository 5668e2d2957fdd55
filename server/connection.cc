// Blocking socket I/O for one connection: reads through an input buffer that is
// filled 32 KiB at a time, writes with one gathered send per attempt (a short reply
// is joined into one piece first). The timeout is the socket's own receive timeout,
// which restarts with every byte received; a send under a timeout does not block but
// waits for room in a poll that restarts with every byte the socket takes.
#include "server/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "protocol/failures.h"
#include "protocol/frames.h"
#include "protocol/little_endian.h"

namespace orvane {

namespace {

bool IsPeerGone(int error) {
  return error == ECONNRESET || error == EPIPE || error == ECONNABORTED || error == ESHUTDOWN;
}

}  // namespace

Connection::Connection(UniqueFd fd, std::chrono::milliseconds timeout)
    : fd_(std::move(fd)), timeout_(timeout) {
  if (timeout_.count() <= 0) return;
  const timeval wait{static_cast<time_t>(timeout_.count() / 1000),
                     static_cast<suseconds_t>(timeout_.count() % 1000 * 1000)};
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
    throw StreamError("cannot set the receive timeout");
  }
}

Connection::~Connection() {
  if (open_) ::shutdown(fd_.get(), SHUT_RDWR);
}

void Connection::MarkClosed() {
  if (!open_) return;
  open_ = false;
  ::shutdown(fd_.get(), SHUT_RDWR);
}

void Connection::Interrupt() { ::shutdown(fd_.get(), SHUT_RDWR); }

void Connection::CompactInput() {
  if (consumed_ == input_.size()) {
    // An idle connection should not keep the memory of a large request.
    if (input_.capacity() > kKeptCapacity) std::string().swap(input_);
    input_.clear();
    consumed_ = 0;
  } else if (consumed_ > input_.size() / 2) {
    input_.erase(0, consumed_);
    consumed_ = 0;
  }
}

Connection::Received Connection::ReceiveOnce() {
  // Left uninitialised: only the pages recv writes are touched, so an idle
  // connection does not cost 32 KiB.
  if (!area_) area_ = std::make_unique_for_overwrite<char[]>(kReceiveSize);
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), area_.get(), kReceiveSize, 0);
    if (n > 0) {
      CompactInput();
      input_.append(area_.get(), static_cast<std::size_t>(n));
      return Received::kBytes;
    }
    if (n == 0) {
      MarkClosed();
      return Received::kEnded;
    }
    const int error = errno;
    if (error == EINTR) continue;
    // EAGAIN on a blocking socket: its receive timeout passed without a byte.
    if (IsPeerGone(error) || error == EAGAIN || error == EWOULDBLOCK) {
      MarkClosed();
      return Received::kEnded;
    }
    if (error == ETIMEDOUT) return Received::kNothing;
    throw StreamError("receive failed");
  }
}

// Looks at the next frame's header only to know where the frame ends; ReadCmd
// still owns its meaning.
bool Connection::HoldsCompleteRequest() const {
  const std::size_t buffered = Buffered();
  if (buffered < kFrameHeaderSize) return false;
  const std::int32_t length = DecodeInt32(std::string_view(input_).substr(consumed_ + 4, 4));
  const std::size_t payload = length > 0 ? static_cast<std::size_t>(length) : 0;
  return buffered - kFrameHeaderSize >= payload;
}

bool Connection::IsConnected() {
  if (open_ && Buffered() == 0) {
    // Nothing buffered: the next read would block in this same receive, so wait in
    // it here. That spares a poll per request, and a peer's end of stream ends the
    // loop here instead of as a failed read.
    ReceiveOnce();
  } else if (open_ && !HoldsCompleteRequest()) {
    // Receiving while a whole request waits would let a peer that pipelines small
    // requests grow the buffer by a receive per request served; it also means a
    // peer's end of stream is seen only once its complete requests are answered.
    pollfd ready{fd_.get(), POLLIN, 0};
    const int n = ::poll(&ready, 1, 0);
    if (n > 0 && ready.revents != 0) ReceiveOnce();
  }
  return open_ || Buffered() > 0;
}

void Connection::CloseConnection() {
  MarkClosed();
  std::string().swap(input_);
  consumed_ = 0;
}

void Connection::ReadExact(std::size_t n, std::string& out) {
  for (;;) {
    const std::size_t take = std::min(n, Buffered());
    out.append(input_, consumed_, take);
    consumed_ += take;
    n -= take;
    if (n == 0) return;
    if (!open_) throw StreamError("connection closed");
    if (ReceiveOnce() == Received::kNothing) throw StreamError("receive timed out");
  }
}

bool Connection::WaitWritable() const {
  const timespec wait{static_cast<time_t>(timeout_.count() / 1000),
                      static_cast<long>(timeout_.count() % 1000 * 1000000)};
  pollfd ready{fd_.get(), POLLOUT, 0};
  for (;;) {
    // Any event ends the wait: the send that follows tells a closed peer apart.
    const int n = ::ppoll(&ready, 1, &wait, nullptr);
    if (n >= 0) return n > 0;
    if (errno != EINTR) return true;
  }
}

void Connection::WriteAll(std::string_view head, std::string_view body) {
  // A short reply (a mutating command's, a small listing) is copied together and sent
  // with a plain send: the kernel's sendmsg costs more than the copy.
  char joined[kJoinedReply];
  if (head.size() + body.size() <= sizeof joined) {
    std::copy(head.begin(), head.end(), joined);
    std::copy(body.begin(), body.end(), joined + head.size());
    head = std::string_view(joined, head.size() + body.size());
    body = {};
  }
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(body.data()), body.size()}};
  iovec* next = parts;
  int count = body.empty() ? 1 : 2;
  const bool timed = timeout_.count() > 0;
  const int flags = MSG_NOSIGNAL | (timed ? MSG_DONTWAIT : 0);
  while (count > 0) {
    if (!open_) throw StreamError("connection closed");
    ssize_t sent;
    if (count == 1) {
      sent = ::send(fd_.get(), next->iov_base, next->iov_len, flags);
    } else {
      msghdr message{};
      message.msg_iov = next;
      message.msg_iovlen = static_cast<std::size_t>(count);
      sent = ::sendmsg(fd_.get(), &message, flags);
    }
    if (sent < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (timed && (error == EAGAIN || error == EWOULDBLOCK)) {
        if (WaitWritable()) continue;
        MarkClosed();
        throw StreamError("send timed out");
      }
      throw StreamError("send failed");
    }
    while (count > 0 && static_cast<std::size_t>(sent) >= next->iov_len) {
      sent -= static_cast<ssize_t>(next->iov_len);
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + sent;
      next->iov_len -= static_cast<std::size_t>(sent);
    }
  }
}

}  // namespace orvane
