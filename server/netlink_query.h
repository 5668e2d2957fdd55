// NetlinkQuery: one netlink socket of one protocol, one request and its answer at a
// time (waiting at most kAnswerWaitMs); after a failure the socket is replaced at the
// next request. Not thread-safe; it asks the namespace of the thread that opened it.
#pragma once

#include <linux/netlink.h>

#include <cstdint>

#include "base/unique_fd.h"

namespace orvane {

class NetlinkQuery {
 public:
  // How long Ask waits for an answer. The kernel answers while the request is being
  // sent; the wait only guards the caller against a kernel that would not.
  static constexpr int kAnswerWaitMs = 250;
  static constexpr std::size_t kAnswerSize = 8192;

  explicit NetlinkQuery(int protocol);
  NetlinkQuery(const NetlinkQuery&) = delete;
  NetlinkQuery& operator=(const NetlinkQuery&) = delete;

  // Sends `request` (nlmsg_len bytes; its sequence number is set here) and returns
  // the kernel's answer to it: one whole message, valid until the next Ask. Null
  // when the socket cannot be opened, the request cannot be sent, or no answer to
  // it arrives in time. An NLMSG_ERROR answer is returned like any other.
  const nlmsghdr* Ask(nlmsghdr& request);

 private:
  bool Open();
  const nlmsghdr* Receive(std::uint32_t sequence);

  const int protocol_;
  UniqueFd fd_;
  std::uint32_t sequence_ = 0;
  alignas(nlmsghdr) char answer_[kAnswerSize];
};

// The error number of an NLMSG_ERROR answer (0 for an acknowledgement), or -1 when
// the answer is another message or too short to tell.
int NetlinkError(const nlmsghdr& answer);

}  // namespace orvane
