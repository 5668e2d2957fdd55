// One request, one answer, over a netlink socket kept for the caller's life.
#include "server/netlink_query.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace orvane {

NetlinkQuery::NetlinkQuery(int protocol) : protocol_(protocol) { Open(); }

bool NetlinkQuery::Open() {
  if (!fd_) fd_.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, protocol_));
  return fd_.valid();
}

const nlmsghdr* NetlinkQuery::Ask(nlmsghdr& request) {
  if (!Open()) return nullptr;
  request.nlmsg_seq = ++sequence_;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    const ssize_t sent = ::sendto(fd_.get(), &request, request.nlmsg_len, 0,
                                  reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    if (sent == static_cast<ssize_t>(request.nlmsg_len)) break;
    if (sent < 0 && errno == EINTR) continue;
    fd_.reset();
    return nullptr;
  }
  const nlmsghdr* answer = Receive(sequence_);
  // Whatever went wrong, a fresh socket next time: nothing left over can arrive on it.
  if (answer == nullptr) fd_.reset();
  return answer;
}

const nlmsghdr* NetlinkQuery::Receive(std::uint32_t sequence) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
  for (;;) {
    sockaddr_nl sender{};
    socklen_t sender_length = sizeof sender;
    const ssize_t received = ::recvfrom(fd_.get(), answer_, sizeof answer_, MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&sender), &sender_length);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return nullptr;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd ready{fd_.get(), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return nullptr;
      continue;
    }
    // Only the kernel (port 0) speaks for the kernel.
    if (sender.nl_pid == 0) {
      const auto* header = reinterpret_cast<const nlmsghdr*>(answer_);
      // NLMSG_OK, spelled out with one signedness for the compilers that warn on it.
      const auto length = static_cast<std::size_t>(received);
      if (length < sizeof(nlmsghdr) || header->nlmsg_len < sizeof(nlmsghdr) ||
          header->nlmsg_len > length) {
        return nullptr;
      }
      // An answer to an earlier request cannot be here (the socket is replaced after
      // every failed one), but a message that is not the answer is never taken for it.
      if (header->nlmsg_seq == sequence) return header;
    }
    if (Clock::now() >= deadline) return nullptr;
  }
}

int NetlinkError(const nlmsghdr& answer) {
  if (answer.nlmsg_type != NLMSG_ERROR || answer.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
    return -1;
  }
  nlmsgerr error;
  std::memcpy(&error, NLMSG_DATA(&answer), sizeof error);
  return -error.error;
}

}  // namespace orvane
