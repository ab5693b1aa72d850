// What the session controller's tests share: the agent's sandbox and client settings, the service
// configuration (account "ann", client id "c-42") and scoreboard with a recorder, a test clock for the
// session's timers, and the server it connects to: the protocol test server of tools/ on a TLS port of a
// free loopback address with its certificate pinned, or, without one, a closed loopback port that
// refuses every attempt at once.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../scoreboard/ScoreboardTestSupport.h"
#include "../roles/AgentTestSupport.h"
#include "Core/RegistryKey.h"
#include "Core/TimeTool.h"
#include "ProtocolTestServer.h"
#include "app/ServiceEngineBase.h"
#include "config/ClientConfiguration.h"
#include "config/ServerAddresses.h"
#include "protocol/MySocket.h"
#include "protocol/ServerCtrl.h"

namespace tarvo::test {

inline std::atomic<int64_t> g_sessionTestNow{1'000'000};
inline int64_t SessionTestClock() { return g_sessionTestNow.load(); }

class SessionTest : public AgentTest {
 protected:
  // The port the agent speaks TLS on that the test server takes.
  static constexpr int kServerPort = 4833;

  void SetUp() override {
    AgentTest::SetUp();
    SetServiceSettings(&m_configuration);
    m_configuration.SetValue(L"loglevel", L"6", false);
    m_configuration.SetValue(L"username", L"ann", false);
    Settings().SetClientID(L"c-42");
    SaveClientID(Settings(), L"ann");  // where the session's start loads it from
    m_board = std::make_unique<CTarvoScoreboard>("server");
    m_board->Subscribe(&recorder);
    m_board->Start();
    SetServiceScoreboard(m_board.get());
    CServiceEngineBase::InstallSubEngineReach();  // the thread reaches the scoreboard as an engine's would
    TimeTool::SetClockForTests(SessionTestClock);
    // No server: the attempts go to a loopback port nobody listens on.
    PointAgentAt(L"127.0.0.1", TestServerProcess::FreeLoopbackPort());
  }
  void TearDown() override {
    m_server.Stop();
    CMySocket::SetExpectedThumbprints({});
    ServerCtrl::AllowPlainLoginForTests(false);
    TimeTool::SetClockForTests(nullptr);
    SetServiceScoreboard(nullptr);
    m_board->Unsubscribe(&recorder);
    m_board->Stop();
    m_board.reset();
    SetServiceSettings(nullptr);
    AgentTest::TearDown();
  }

  // The agent connects to the host (the cluster's pool host) on the port alone ("AltPort").
  void PointAgentAt(const std::wstring& host, int port) {
    m_configuration.SetCluster(L"test.domain", host);
    ASSERT_TRUE(CRegistryKey(Settings().GetAgentLocation()).SetValue(static_cast<DWORD>(port), L"AltPort"));
  }
  // The protocol test server with the script, the agent pointed at it and its certificate pinned.
  void StartServer(const std::string& script, int port = kServerPort, bool plain = false) {
    m_server.StartOnPort(Posix(""), script, port, plain);
    ASSERT_FALSE(HasFatalFailure());
    CMySocket::SetExpectedThumbprints({m_server.Thumbprint()});
    PointAgentAt(_S2W(m_server.Host()), m_server.Port());
  }
  // Steps the controller until the condition holds; false after 30 s of real time.
  static bool StepUntil(ServerCtrl& ctrl, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      ctrl.Step();
    }
    return true;
  }
  // The types of the packets the server received, in order.
  std::vector<int> ReceivedTypes() const {
    std::vector<int> types;
    for (const std::string& line : m_server.Records()) {
      const std::string type = ProtocolTestServer::Field(line, "type");
      if (!type.empty()) types.push_back(std::stoi(type));
    }
    return types;
  }
  // The successive values of a score the scoreboard delivered, repeats folded.
  std::vector<std::wstring> ScoreHistory(const std::wstring& name) {
    std::vector<std::wstring> values;
    const std::wstring prefix = name + L"=";
    for (const std::wstring& text : recorder.ScoreTexts())
      if (text.rfind(prefix, 0) == 0 && (values.empty() || values.back() != text.substr(prefix.size())))
        values.push_back(text.substr(prefix.size()));
    return values;
  }
  bool Posted(const std::wstring& name) {
    const std::vector<std::wstring> names = recorder.NotificationNames();
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  CTarvoScoreboard& Board() { return *m_board; }
  CClientConfiguration& Configuration() { return m_configuration; }
  ProtocolTestServer& Server() { return m_server; }

  ScoreRecorder recorder;

 private:
  CClientConfiguration m_configuration;
  std::unique_ptr<CTarvoScoreboard> m_board;
  ProtocolTestServer m_server;
};

}  // namespace tarvo::test
