// pthread wrapper: explicit stack size, detached or joinable on request.
#include "server/thread_start.h"

namespace orvane {

namespace {

// Starts a pthread through an attribute object whose init and destroy are tied to one scope, so
// each early return releases it; Configure must succeed before get() goes to pthread_create, and
// it fails when init did.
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

bool StartRawThread(void* (*run)(void*), void* argument, pthread_t* handle) noexcept {
  ThreadAttributes attributes;
  if (!attributes.Configure(handle == nullptr)) return false;
  pthread_t thread;
  if (pthread_create(&thread, attributes.get(), run, argument) != 0) return false;
  // Written after success only, so a failed start leaves the caller's variable untouched.
  if (handle != nullptr) *handle = thread;
  return true;
}

}  // namespace orvane
