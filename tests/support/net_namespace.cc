// Network namespace and veth pair set up with `ip`, for non-local test peers.
#include "tests/support/net_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "base/unique_fd.h"

namespace orvane::testing {

namespace {

constexpr int kSerials = 100;  // two digits of the links' names

std::string Address(int third, int fourth) {
  return "169.254." + std::to_string(third) + "." + std::to_string(fourth);
}

}  // namespace

NetNamespace::NetNamespace() {
  const int pid = static_cast<int>(::getpid());
  // `ip netns add` fails on a name in use, so the first name it makes is this
  // object's alone, whatever other namespaces of this process live at the time.
  int serial = 0;
  std::string tag;
  for (;; ++serial) {
    if (serial == kSerials) {
      failure_ = "no free name for a test network namespace";
      return;
    }
    tag = std::to_string(pid) + "x" + std::to_string(serial);
    name_ = "orvane-test-" + tag;
    if (Run("ip netns add " + name_)) break;
    if (!std::filesystem::exists("/run/netns/" + name_)) {
      failure_ = "cannot create a network namespace (ip netns add " + name_ + ")";
      return;
    }
  }
  created_ = true;
  host_link_ = "ov" + tag + "h";  // at most 15 characters: "ov" + 7 + "x" + 2 + "h"
  const std::string peer_link = "ov" + tag + "p";
  // One /30 of 169.254.1.0 - 169.254.250.255 per process and serial.
  const int slot = (pid * 7 + serial) % (250 * 64);
  const int third = 1 + slot / 64;
  const int base = (slot % 64) * 4;
  host_address_ = Address(third, base + 1);
  peer_address_ = Address(third, base + 2);
  block_ = Address(third, base) + "/30";

  // A link of this name is a crashed run's (same PID and serial): a live one would
  // hold the namespace name too. It would make the add fail.
  Run("ip link del " + host_link_);
  const std::string inside = "ip -n " + name_ + " ";
  const std::string steps[] = {
      "ip link add " + host_link_ + " type veth peer name " + peer_link,
      "ip link set " + peer_link + " netns " + name_,
      "ip addr add " + host_address_ + "/30 dev " + host_link_,
      "ip link set " + host_link_ + " up",
      inside + "addr add " + peer_address_ + "/30 dev " + peer_link,
      inside + "link set " + peer_link + " up",
      inside + "link set lo up",
  };
  for (const std::string& step : steps) {
    if (!Run(step)) {
      failure_ = "cannot link the test namespace to this host (" + step + ")";
      return;
    }
  }
}

NetNamespace::~NetNamespace() {
  if (!created_) return;
  Run("ip link del " + host_link_);
  Run("ip netns del " + name_);
}

bool NetNamespace::Ip(const std::string& arguments) {
  return created_ && Run("ip -n " + name_ + " " + arguments);
}

bool NetNamespace::Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

void NetNamespace::RunInside(const std::function<void()>& fn) const {
  const UniqueFd ns_fd(::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
  if (!ns_fd) throw std::runtime_error("cannot open namespace " + name_);
  bool joined = false;
  std::exception_ptr failure;
  std::thread inside([&] {
    joined = ::setns(ns_fd.get(), CLONE_NEWNET) == 0;
    if (!joined) return;
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  inside.join();
  if (!joined) throw std::runtime_error("cannot join namespace " + name_);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace orvane::testing
