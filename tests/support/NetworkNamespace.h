// A network of the test program's own: the process moves into a new network namespace (and a mount
// namespace, so that a fresh /sys shows that network's interfaces), with loopback up and nothing
// reaching outside. Links are made with iproute2 ("ip link add n0 type veth peer name n0p").
//
//   static void SetUpTestSuite() { ASSERT_EQ(tarvo::test::EnterNetworkNamespace(), ""); }
//
// Entering needs root and a process that has not started threads yet (a new mount namespace cannot be
// entered by one thread of many), so it belongs at the start of a program of its own; it happens once,
// later calls answer as the first did. A failure is reported as text, for the test to fail on: a
// machine without the facility says so loudly instead of skipping.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <thread>

#include "WaitUntil.h"

namespace tarvo::test {

// Empty text once the process runs in its own network; otherwise why not.
inline std::string EnterNetworkNamespace() {
  static const std::string result = [] {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
      return std::string("unshare(CLONE_NEWNET | CLONE_NEWNS) failed: ") + std::strerror(errno) +
             " (the network tests need root and a kernel with network namespaces)";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("making the mounts private failed: ") + std::strerror(errno);
    }
    if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
      return std::string("mounting the namespace's /sys failed: ") + std::strerror(errno);
    }
    if (std::system("ip link set lo up") != 0) return std::string("\"ip link set lo up\" failed (is iproute2 installed?)");
    return std::string();
  }();
  return result;
}

// Runs "ip <arguments>" quietly; true when it succeeded.
inline bool RunIp(const std::string& arguments) {
  return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// Waits until the link's operational state (/sys/class/net/<name>/operstate) reads the state given: the
// kernel brings a veth pair's carrier up some time after "ip link set ... up" returns. The kernel sends
// no event a test could wait on here, so the file is read again until it does, for 10 s at most.
inline bool WaitForOperstate(const std::string& name, const std::string& state) {
  return WaitUntil([&] {
    std::ifstream in("/sys/class/net/" + name + "/operstate");
    std::string text;
    return in >> text && text == state;
  }, std::chrono::seconds(10), "the link " + name + " to be " + state);
}

}  // namespace tarvo::test
