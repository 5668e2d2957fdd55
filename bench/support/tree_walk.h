// Walks a tree the way a backup server does: one ListDir "DIR/*" per directory,
// depth first, descending into the entries whose attribute word has AttrDirectory
// and not AttrSymLink ("." and ".." excepted). With several connections, one thread
// per connection takes directories from one shared stack guarded by a mutex, with a
// count of outstanding work to know the end. Every walk is bounded in directories
// and in time; a broken connection or a malformed reply fails it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane::bench {

struct WalkOptions {
  std::uint16_t port = 0;
  std::size_t connections = 1;
  std::chrono::seconds time_limit{300};
  std::size_t max_directories = 2'000'000;
  // When given (one connection only), receives a hash of each directory's reply.
  std::unordered_map<std::string, std::uint64_t>* replies = nullptr;
};

struct WalkResult {
  bool ok = false;
  std::string failure;
  double seconds = 0;  // from the first request to the last reply
  std::size_t directories = 0;
  std::size_t entries = 0;  // records, "." and ".." included
  std::size_t reply_bytes = 0;
  // Sum over directories of a hash of (path, reply): the same for any visiting order.
  std::uint64_t digest = 0;
};

WalkResult Walk(const std::string& root, const WalkOptions& options);

// One connection's ListDir exchange, with buffers kept across requests.
class Lister {
 public:
  explicit Lister(int fd) : fd_(fd) {}
  // Sends ListDir "dir/*" and reads its reply; false when the connection fails.
  bool List(std::string_view dir);
  // The reply text of the last List (without its length prefix).
  std::string_view reply() const { return std::string_view(frame_).substr(4, length_); }

 private:
  int fd_;
  std::string request_;
  std::string frame_;
  std::size_t length_ = 0;
};

std::uint64_t HashBytes(std::string_view bytes);

}  // namespace orvane::bench
