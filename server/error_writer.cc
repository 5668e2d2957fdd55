// Standard-error lines, one whole line at a time. A write is tried only when poll
// says the descriptor takes bytes, and is at most PIPE_BUF long, so a pipe or a
// socket with room takes it without blocking; a line that is only partly taken
// keeps its rest in pending_, which goes before any other line.
#include "server/error_writer.h"

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace orvane {

namespace {

bool IsSocket(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

ErrorWriter::ErrorWriter(int fd, bool journal) : fd_(fd), journal_(journal), socket_(IsSocket(fd)) {}

std::string ErrorWriter::Compose(std::string_view line, LinePriority priority) const {
  std::string whole;
  whole.reserve(line.size() + 4);
  if (journal_) {
    whole += '<';
    whole += static_cast<char>('0' + static_cast<int>(priority));
    whole += '>';
  }
  whole += line;
  whole += '\n';
  return whole;
}

long ErrorWriter::WriteNow(const char* data, std::size_t size) const {
  const std::size_t chunk = std::min<std::size_t>(size, PIPE_BUF);
  for (;;) {
    ssize_t written;
    if (socket_) {
      written = ::send(fd_, data, chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
      pollfd ready{fd_, POLLOUT, 0};
      const int polled = ::poll(&ready, 1, 0);
      if (polled < 0 && errno == EINTR) continue;
      if (polled < 0) return -1;
      if ((ready.revents & POLLOUT) == 0) return (ready.revents & (POLLERR | POLLNVAL)) != 0 ? -1 : 0;
      written = ::write(fd_, data, chunk);
    }
    if (written >= 0) return written;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

bool ErrorWriter::Drain(bool wait) const {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const long written = WriteNow(pending_.data() + done, pending_.size() - done);
    if (written < 0) {
      done = pending_.size();  // the descriptor failed: what is left cannot go
      break;
    }
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (!wait) break;
    pollfd ready{fd_, POLLOUT, 0};
    ::poll(&ready, 1, -1);
  }
  pending_.erase(0, done);
  return pending_.empty();
}

bool ErrorWriter::Record(std::string_view line, LinePriority priority) const {
  try {
    std::string whole = Compose(line, priority);
    std::lock_guard hold(write_);
    Drain(/*wait=*/true);
    pending_ = std::move(whole);
    Drain(/*wait=*/true);
    return true;
  } catch (...) {
    return false;  // out of memory for the line
  }
}

bool ErrorWriter::Report(std::string_view line, LinePriority priority) const noexcept {
  try {
    std::unique_lock hold(write_, std::try_to_lock);
    // Another thread is writing, or waits to: this line would have to wait too.
    if (!hold.owns_lock() || !Drain(/*wait=*/false)) return false;
    std::string whole = Compose(line, priority);
    const long first = WriteNow(whole.data(), whole.size());
    if (first <= 0) return false;
    pending_.assign(whole, static_cast<std::size_t>(first));
    Drain(/*wait=*/false);
    return true;
  } catch (...) {
    return false;  // out of memory for the line
  }
}

void ErrorWriter::Flush() const noexcept {
  std::unique_lock hold(write_, std::try_to_lock);
  if (hold.owns_lock()) Drain(/*wait=*/false);
}

LineInterval::Sink ErrorWriter::ReportSink(LinePriority priority) const {
  return [this, priority](std::string_view line) { return Report(line, priority); };
}

}  // namespace orvane
