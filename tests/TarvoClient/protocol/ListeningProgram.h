// A peer program (a proxy, say) started with its own arguments, ready once it takes a connection on its
// loopback port; stopped with the object.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "HttpTestServers.h"
#include "WaitUntil.h"

namespace tarvo::test {

class ListeningProgram : public TestServerProcess {
 public:
  void Start(const std::vector<std::string>& argv, int port) {
    m_args = argv;
    std::vector<const char*> pointers;
    for (const std::string& arg : m_args) pointers.push_back(arg.c_str());
    Spawn(pointers, "", true);
    // Listening once a connection is taken.
    const bool up = WaitUntil([&] {
      int probe = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool taken = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(probe);
      return taken;
    }, std::chrono::seconds(10), m_args[0] + " to listen on port " + std::to_string(port));
    if (!up) FAIL() << m_args[0] << " did not listen on " << port;
  }

 private:
  std::vector<std::string> m_args;
};

}  // namespace tarvo::test
