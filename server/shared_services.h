// SharedServices: what every connection shares, ended with the server: the writer,
// the pools, the roots, the record and the request count. Construction may throw
// std::system_error (a pool's thread); Stop ends the pools. Read from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "fsops/listing_pool.h"
#include "fsops/read_ahead.h"
#include "fsops/roots.h"
#include "server/command_log.h"
#include "server/error_writer.h"
#include "server/handle_connection.h"
#include "server/proxy_settings.h"

namespace orvane {

class SharedServices {
 public:
  // Takes settings.roots.
  SharedServices(ProxySettings& settings, const ProxyHandIns& hand_ins);
  SharedServices(const SharedServices&) = delete;
  SharedServices& operator=(const SharedServices&) = delete;

  const ConnectionServices& connections() const { return services_; }
  const ErrorWriter& errors() const { return errors_; }
  std::uint64_t Requests() const { return requests_.load(std::memory_order_relaxed); }
  // Stops the pools; the read-ahead's work in progress is abandoned.
  void Stop();

 private:
  const ErrorWriter errors_;  // before everything that reports through it
  const Roots roots_;
  ListingPool pool_;
  ReadAheadPool read_ahead_;
  const CommandLog log_;
  std::atomic<std::uint64_t> requests_{0};
  ConnectionServices services_;
};

}  // namespace orvane
