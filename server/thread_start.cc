// pthread wrapper: explicit stack size, detached or joinable on request.
#include "server/thread_start.h"

#include <memory>
#include <new>

namespace orvane {

namespace {

void* RunBody(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

class ThreadAttributes {
 public:
  ThreadAttributes() { ok_ = pthread_attr_init(&attr_) == 0; }
  ~ThreadAttributes() {
    if (ok_) pthread_attr_destroy(&attr_);
  }
  bool Configure(bool detached) {
    return ok_ && pthread_attr_setstacksize(&attr_, kThreadStackSize) == 0 &&
           pthread_attr_setdetachstate(&attr_, detached ? PTHREAD_CREATE_DETACHED
                                                        : PTHREAD_CREATE_JOINABLE) == 0;
  }
  const pthread_attr_t* get() const { return &attr_; }

 private:
  pthread_attr_t attr_;
  bool ok_ = false;
};

}  // namespace

bool StartThread(std::function<void()> body, pthread_t* handle) noexcept {
  ThreadAttributes attributes;
  if (!attributes.Configure(handle == nullptr)) return false;
  // The listener calls this; an exception out of its thread would end the process.
  std::unique_ptr<std::function<void()>> owned(new (std::nothrow)
                                                   std::function<void()>(std::move(body)));
  if (!owned) return false;
  pthread_t thread;
  if (pthread_create(&thread, attributes.get(), RunBody, owned.get()) != 0) return false;
  owned.release();
  if (handle != nullptr) *handle = thread;
  return true;
}

}  // namespace orvane
