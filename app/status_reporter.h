// StatusReporter: while it lives, a thread of its own asks for the status line once
// a second and hands it to the service manager when it differs from the last one
// sent. The destructor stops and joins the thread. When no thread can be made the
// status line simply stays as it was; construction never fails.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "app/service_manager.h"

namespace orvane {

class StatusReporter {
 public:
  // first is the line already sent (with READY=1); line() is called on the thread.
  StatusReporter(const ServiceManager& manager, std::function<std::string()> line,
                 std::string first);
  ~StatusReporter();
  StatusReporter(const StatusReporter&) = delete;
  StatusReporter& operator=(const StatusReporter&) = delete;

 private:
  void Run();

  const ServiceManager& manager_;
  const std::function<std::string()> line_;
  std::string sent_;  // the reporter thread's only
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // under mutex_
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace orvane
