// pthread wrapper: explicit stack size, detached or joinable on request. The body
// crosses pthread_create as a plain pointer; the new thread takes it back into a
// unique_ptr at once, and only a successful create lets go of it here.
#include "server/thread_start.h"

namespace orvane {

namespace {

void* RunBody(void* raw) {
  const std::unique_ptr<ThreadBody> body(static_cast<ThreadBody*>(raw));
  body->Run();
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

bool StartThread(std::unique_ptr<ThreadBody> body, pthread_t* handle) noexcept {
  ThreadAttributes attributes;
  if (!body || !attributes.Configure(handle == nullptr)) return false;
  pthread_t thread;
  if (pthread_create(&thread, attributes.get(), RunBody, body.get()) != 0) return false;
  (void)body.release();  // the new thread owns it now
  if (handle != nullptr) *handle = thread;
  return true;
}

}  // namespace orvane
