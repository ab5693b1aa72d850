// A bus daemon of the test's own, standing for the system bus (the layer connects to the address in
// DBUS_SYSTEM_BUS_ADDRESS), and connections to it that may take the login manager's name and send its
// signals, to everyone or addressed to one connection, as the login manager or an impostor would.
#pragma once

#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "HttpTestServers.h"

namespace tarvo::test {

// The daemon is the test's child (it does not fork away) and ends with it.
class PrivateSystemBus : public TestServerProcess {
 public:
  PrivateSystemBus() {
    Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, "", true);
    if (!ReadLine(m_address)) m_address.clear();
  }
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  bool Running() const { return !m_address.empty(); }
  const std::string& Address() const { return m_address; }
  // A new client connection, with the name when one is given; null when it cannot be made.
  sd_bus* Connect(const char* name) const {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, m_address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0 ||
        (name && sd_bus_request_name(bus, name, 0) < 0)) {
      sd_bus_flush_close_unref(bus);
      return nullptr;
    }
    return bus;
  }
  // PrepareForSleep (sleeping) from the connection, to everyone or (destination given) to that
  // connection only, sent before this returns.
  static bool SendPrepareForSleep(sd_bus* bus, bool sleeping, const char* destination = nullptr) {
    return Send(bus, destination, "PrepareForSleep", [&](sd_bus_message* m) {
      return sd_bus_message_append(m, "b", static_cast<int>(sleeping));
    });
  }
  static bool SendPrepareForShutdown(sd_bus* bus, bool going, const char* destination = nullptr) {
    return Send(bus, destination, "PrepareForShutdown", [&](sd_bus_message* m) {
      return sd_bus_message_append(m, "b", static_cast<int>(going));
    });
  }
  // SessionRemoved of the session.
  static bool SendSessionRemoved(sd_bus* bus, const char* session, const char* destination = nullptr) {
    const std::string path = std::string("/org/freedesktop/login1/session/") + session;
    return Send(bus, destination, "SessionRemoved", [&](sd_bus_message* m) {
      return sd_bus_message_append(m, "so", session, path.c_str());
    });
  }

  // The unique names of the other connections on the bus (an impostor's way to address every one).
  static std::vector<std::string> OtherConnections(sd_bus* bus) {
    std::vector<std::string> names;
    char** listed = nullptr;
    const char* own = nullptr;
    if (sd_bus_get_unique_name(bus, &own) < 0 || sd_bus_list_names(bus, &listed, nullptr) < 0) return names;
    for (char** name = listed; name && *name; ++name) {
      if (**name == ':' && std::string(*name) != own) names.push_back(*name);
      std::free(*name);
    }
    std::free(listed);
    return names;
  }

 private:
  template <class Append>
  static bool Send(sd_bus* bus, const char* destination, const char* member, Append append) {
    sd_bus_message* message = nullptr;
    bool sent = sd_bus_message_new_signal(bus, &message, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                          member) >= 0 &&
                (!destination || sd_bus_message_set_destination(message, destination) >= 0) && append(message) >= 0 &&
                sd_bus_send(bus, message, nullptr) >= 0 && sd_bus_flush(bus) >= 0;
    sd_bus_message_unref(message);
    return sent;
  }

  std::string m_address;
};

}  // namespace tarvo::test
