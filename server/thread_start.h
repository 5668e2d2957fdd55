// Starting the server's threads: every listener and connection thread gets a
// 4 MiB stack. The body may own what it captured (a connection): the thread frees
// it when the body returns, and StartThread frees it at once when no thread could
// be made. Returns false (and starts nothing) then, out of memory included; it
// never throws. The body crosses pthread_create as a plain pointer to its own type
// (no virtual call, which the sanitizers' type check could not verify once the
// process is out of descriptors); the new thread takes it back into a unique_ptr at
// once, and only a successful create lets go of it here.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <utility>

namespace orvane {

inline constexpr std::size_t kThreadStackSize = 4 * 1024 * 1024;

// Runs run(argument) on a new thread with the stack above. With handle null the
// thread is detached; otherwise it is joinable and *handle receives it.
bool StartRawThread(void* (*run)(void*), void* argument, pthread_t* handle) noexcept;

// Runs callable, which may be move-only, on a new thread as above.
template <class Callable>
bool StartThread(Callable callable, pthread_t* handle) noexcept {
  std::unique_ptr<Callable> body;
  try {
    body = std::make_unique<Callable>(std::move(callable));
  } catch (...) {
    return false;
  }
  void* (*const run)(void*) = [](void* raw) -> void* {
    const std::unique_ptr<Callable> owned(static_cast<Callable*>(raw));
    (*owned)();
    return nullptr;
  };
  if (!StartRawThread(run, body.get(), handle)) return false;
  (void)body.release();  // the new thread owns it now
  return true;
}

}  // namespace orvane
