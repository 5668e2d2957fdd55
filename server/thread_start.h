// Starting the server's threads: every listener and connection thread gets a
// 4 MiB stack. Returns false (and starts nothing) when the thread cannot be made,
// out of memory included; it never throws.
#pragma once

#include <pthread.h>

#include <functional>

namespace orvane {

inline constexpr std::size_t kThreadStackSize = 4 * 1024 * 1024;

// Runs body on a new thread. With handle null the thread is detached; otherwise
// it is joinable and *handle receives it.
bool StartThread(std::function<void()> body, pthread_t* handle) noexcept;

}  // namespace orvane
