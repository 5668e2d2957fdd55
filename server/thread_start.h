// Starting the server's threads: every listener and connection thread gets a
// 4 MiB stack. The body may own what it captured (a connection): the thread frees
// it when the body returns, and StartThread frees it at once when no thread could
// be made. Returns false (and starts nothing) then, out of memory included; it
// never throws.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace orvane {

inline constexpr std::size_t kThreadStackSize = 4 * 1024 * 1024;

class ThreadBody {
 public:
  virtual ~ThreadBody() = default;
  virtual void Run() = 0;
};

// Runs body on a new thread. With handle null the thread is detached; otherwise
// it is joinable and *handle receives it.
bool StartThread(std::unique_ptr<ThreadBody> body, pthread_t* handle) noexcept;

// The same for any callable, which may be move-only.
template <class Callable>
bool StartThread(Callable callable, pthread_t* handle) noexcept {
  class Body final : public ThreadBody {
   public:
    explicit Body(Callable&& callable) : callable_(std::move(callable)) {}
    void Run() override { callable_(); }

   private:
    Callable callable_;
  };
  std::unique_ptr<ThreadBody> body;
  try {
    body = std::make_unique<Body>(std::move(callable));
  } catch (...) {
    return false;
  }
  return StartThread(std::move(body), handle);
}

}  // namespace orvane
