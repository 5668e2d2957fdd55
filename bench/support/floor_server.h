// The floor the connection benchmarks compare against: a bare thread-per-connection
// server on 127.0.0.1 that reads request frames and answers each with the fixed
// 24-byte reply of a RemoveFile on a missing path. It checks nothing and touches no
// file; its threads get the same 4 MiB stacks as the service's. Another connection
// loop may be given instead (the walk's listing floor). Stop (also run by the
// destructor) ends the acceptor and every connection thread before returning.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>

#include "base/unique_fd.h"
#include "tests/support/loopback.h"

namespace orvane::bench {

class FloorServer {
 public:
  // Serves one connection until the peer closes it or it breaks; the server closes
  // the socket afterwards. Stop shuts the socket down, so a blocked receive returns.
  using ConnectionLoop = std::function<void(int fd)>;

  // Each listens on an ephemeral port; throws std::runtime_error on failure.
  FloorServer();  // the fixed RemoveFile reply
  explicit FloorServer(ConnectionLoop loop);
  ~FloorServer();
  FloorServer(const FloorServer&) = delete;
  FloorServer& operator=(const FloorServer&) = delete;

  std::uint16_t Port() const { return listener_.port; }
  void Stop();

 private:
  struct Start;
  static void* AcceptEntry(void* self);
  static void* ServeEntry(void* start);
  void AcceptLoop();
  void ServeFixedReply(int fd);
  void Forget(UniqueFd fd);

  const std::string reply_;
  const ConnectionLoop loop_;
  testing::Listener listener_;
  pthread_t acceptor_{};
  bool running_ = false;

  std::mutex mutex_;
  std::condition_variable all_ended_;
  std::unordered_set<int> live_;  // owned by their serving threads; shut down by Stop
  bool stopping_ = false;
};

}  // namespace orvane::bench
