// The login manager's signals reach their handlers only from the connection that owns the login
// manager's name: an impostor's, sent to everyone or addressed to the watching connection (which the
// match rule's sender does not guard), and a former owner's are ignored. On a bus daemon of the test's
// own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "LoginManagerInternal.h"
#include "PrivateSystemBus.h"
#include "Sandbox.h"

namespace {

using tarvo::test::PrivateSystemBus;

std::vector<std::string> g_loginSignalsReceived;

int RecordLoginSignal(sd_bus_message* message, void*, sd_bus_error*) {
  g_loginSignalsReceived.push_back(sd_bus_message_get_member(message));
  return 0;
}

class LoginManagerSignalsTest : public tarvo::test::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    g_loginSignalsReceived.clear();
    ASSERT_TRUE(m_daemon.Running()) << "dbus-daemon did not start";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", m_daemon.Address().c_str(), 1);
    m_watched = platform::OpenLoginManagerSignals(
        {{"SessionRemoved", RecordLoginSignal}, {"PrepareForShutdown", RecordLoginSignal}, {"PrepareForSleep", RecordLoginSignal}});
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_NE(m_watched, nullptr);
    ASSERT_GE(sd_bus_get_unique_name(m_watched, &m_name), 0);
  }
  void TearDown() override {
    for (sd_bus* bus : m_others) sd_bus_flush_close_unref(bus);
    if (m_watched) sd_bus_flush_close_unref(m_watched);
    SandboxTest::TearDown();
  }
  sd_bus* Connect(const char* name) {
    sd_bus* bus = m_daemon.Connect(name);
    if (bus) m_others.push_back(bus);
    return bus;
  }
  // Runs the watched connection and the others until the condition holds; false after 10 s.
  template <class Condition>
  bool RunUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!platform::ProcessBus(m_watched)) return false;
      for (sd_bus* bus : m_others) platform::ProcessBus(bus);
      if (condition()) return true;
      sd_bus_wait(m_watched, 10'000);
    }
    return true;
  }
  // Everything the connection sent the watched one before this has been handled there: a ping from
  // it, which the watched connection answers in the order it reads its messages, came back.
  bool Handled(sd_bus* from) {
    bool answered = false;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_method_async(
            from, &slot, m_name, "/", "org.freedesktop.DBus.Peer", "Ping",
            [](sd_bus_message*, void* flag, sd_bus_error*) {
              *static_cast<bool*>(flag) = true;
              return 0;
            },
            &answered, "") < 0)
      return false;
    const bool ran = RunUntil([&] { return answered; });
    sd_bus_slot_unref(slot);
    return ran;
  }

  PrivateSystemBus m_daemon;
  sd_bus* m_watched = nullptr;
  const char* m_name = nullptr;
  std::vector<sd_bus*> m_others;
};

TEST_F(LoginManagerSignalsTest, OnlyTheCurrentOwnerOfTheLoginManagersNameIsHeard) {
  sd_bus* impostor = Connect(nullptr);
  sd_bus* logind = Connect("org.freedesktop.login1");
  ASSERT_NE(impostor, nullptr);
  ASSERT_NE(logind, nullptr);
  for (const char* destination : {static_cast<const char*>(nullptr), m_name}) {
    EXPECT_TRUE(PrivateSystemBus::SendSessionRemoved(impostor, "c7", destination));
    EXPECT_TRUE(PrivateSystemBus::SendPrepareForShutdown(impostor, true, destination));
    EXPECT_TRUE(PrivateSystemBus::SendPrepareForSleep(impostor, true, destination));
  }
  ASSERT_TRUE(Handled(impostor));
  EXPECT_TRUE(g_loginSignalsReceived.empty()) << g_loginSignalsReceived.front();

  // The login manager's own, to everyone and addressed.
  EXPECT_TRUE(PrivateSystemBus::SendPrepareForSleep(logind, true));
  EXPECT_TRUE(PrivateSystemBus::SendSessionRemoved(logind, "c7", m_name));
  ASSERT_TRUE(Handled(logind));
  EXPECT_EQ(g_loginSignalsReceived, (std::vector<std::string>{"PrepareForSleep", "SessionRemoved"}));

  // A login manager that gave its name up is heard no more; the one that owns it now is.
  g_loginSignalsReceived.clear();
  ASSERT_GE(sd_bus_release_name(logind, "org.freedesktop.login1"), 0);
  sd_bus* restarted = Connect("org.freedesktop.login1");
  ASSERT_NE(restarted, nullptr);
  EXPECT_TRUE(PrivateSystemBus::SendPrepareForShutdown(logind, true, m_name));
  ASSERT_TRUE(Handled(logind));
  EXPECT_TRUE(g_loginSignalsReceived.empty());
  EXPECT_TRUE(PrivateSystemBus::SendPrepareForShutdown(restarted, true, m_name));
  ASSERT_TRUE(Handled(restarted));
  EXPECT_EQ(g_loginSignalsReceived, std::vector<std::string>{"PrepareForShutdown"});
}

}  // namespace
