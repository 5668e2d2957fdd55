// SharedServices: what every connection shares, ended with the server: the writer,
// the pools, the roots, the record and the request count. Construction may throw
// std::system_error (a helper thread); Stop ends the helper pool. Read from any thread.
#pragma once

#include <cstdint>

#include "fsops/helper_pool.h"
#include "fsops/read_ahead.h"
#include "fsops/roots.h"
#include "server/command_log.h"
#include "server/error_writer.h"
#include "server/handle_connection.h"
#include "server/proxy_settings.h"
#include "server/request_count.h"

namespace orvane {

class SharedServices {
 public:
  // Takes settings.roots.
  SharedServices(ProxySettings& settings, const ProxyHandIns& hand_ins);
  SharedServices(const SharedServices&) = delete;
  SharedServices& operator=(const SharedServices&) = delete;

  const ConnectionServices& connections() const { return services_; }
  const ErrorWriter& errors() const { return errors_; }
  std::uint64_t Requests() const { return requests_.Total(); }
  // Stops the helper pool; reads ahead still in progress are abandoned, not waited for.
  void Stop();

 private:
  const ErrorWriter errors_;  // before everything that reports through it
  const Roots roots_;
  HelperPool pool_;
  ReadAhead read_ahead_;
  const CommandLog log_;
  RequestCount requests_;  // written by every connection: its slots have lines of their own
  ConnectionServices services_;
};

}  // namespace orvane
