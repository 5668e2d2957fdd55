// A network namespace joined to this host by a veth pair, for a test peer whose address
// is not one of this host's. Made with `ip` (needs root), removed by the destructor on
// every path; its names and /30 come from the PID and the first name free on the host,
// so no two live ones collide, in one process or many.
#pragma once

#include <functional>
#include <string>

namespace orvane::testing {

class NetNamespace {
 public:
  NetNamespace();
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  // False when the namespace or its link could not be made; failure() says why.
  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

  const std::string& host_address() const { return host_address_; }  // this host's end
  const std::string& peer_address() const { return peer_address_; }  // inside
  const std::string& block() const { return block_; }                // the /30 of both

  // Runs fn on a thread that has joined the namespace: sockets it creates belong
  // to the namespace for their whole life, whichever thread uses them later, and
  // threads it starts are in the namespace too.
  void RunInside(const std::function<void()>& fn) const;

  // Runs `ip -n <namespace> <arguments>` (an address or route of its own, say);
  // true when it succeeded.
  bool Ip(const std::string& arguments);

 private:
  bool Run(const std::string& command);

  std::string name_;
  std::string host_link_;
  std::string host_address_;
  std::string peer_address_;
  std::string block_;
  std::string failure_;
  bool created_ = false;
};

}  // namespace orvane::testing
