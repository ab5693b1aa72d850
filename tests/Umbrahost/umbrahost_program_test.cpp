// The shadow-copy service program as the agent meets it: started as its own process, asked over its
// pipe, answering with events on the client's pipe, and serving a snapshot's files under its root.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Sandbox.h"
#include "UmbrahostProcess.h"
#include "UmbrakitTestSupport.h"
#include "win_pipe.h"
#include "windows.h"

namespace tarvo::test {
namespace {

// The client's own pipe: every event the service sends is answered "OK" and queued.
class EventPipe {
 public:
  explicit EventPipe(const std::wstring& id) {
    m_name = L"\\\\.\\pipe\\" + id;
    m_pipe = CreateNamedPipeW(m_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                              1, 65536, 65536, 0, nullptr);
    if (m_pipe) m_listener = std::thread([this] { Listen(); });
  }
  ~EventPipe() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stopping = true;
    }
    // A last message of our own ends the listener's wait for a client.
    if (m_listener.joinable()) {
      char reply[16];
      DWORD got = 0;
      CallNamedPipeW(m_name.c_str(), const_cast<char*>("$STOP"), 6, reply, sizeof reply, &got, 5000);
      m_listener.join();
    }
    if (m_pipe) CloseHandle(m_pipe);
  }
  bool Listening() const { return m_pipe != nullptr; }
  // The next event, or "<none>" when none came within the bound.
  std::string Next() {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_arrived.wait_for(guard, std::chrono::seconds(30), [this] { return !m_events.empty(); })) return "<none>";
    std::string event = m_events.front();
    m_events.pop_front();
    return event;
  }

 private:
  void Listen() {
    for (;;) {
      if (!ConnectNamedPipe(m_pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
      char buffer[65536];
      DWORD got = 0;
      std::string text;
      if (ReadFile(m_pipe, buffer, sizeof buffer, &got, nullptr)) text.assign(buffer, got);
      DWORD written = 0;
      WriteFile(m_pipe, "OK", 3, &written, nullptr);
      FlushFileBuffers(m_pipe);
      DisconnectNamedPipe(m_pipe);
      if (!text.empty() && text.back() == '\0') text.pop_back();
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_stopping) return;
      m_events.push_back(text);
      m_arrived.notify_all();
    }
  }

  std::wstring m_name;
  HANDLE m_pipe = nullptr;
  std::thread m_listener;
  std::mutex m_lock;  // guards m_events and m_stopping
  std::condition_variable m_arrived;
  std::deque<std::string> m_events;
  bool m_stopping = false;
};

class UmbrahostProgramTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    m_service = std::make_unique<UmbrahostProcess>();
    ASSERT_TRUE(m_service->Serving());
  }
  void TearDown() override {
    m_service.reset();
    SandboxTest::TearDown();
  }
  static std::string Request(const std::string& text) { return UmbrahostProcess::Request(text); }

  std::unique_ptr<UmbrahostProcess> m_service;
};

TEST_F(UmbrahostProgramTest, SnapshotOverThePipesHoldsTheFilesAsTheyWere) {
  WriteFileBytes("docs\\plan.txt", "at snapshot time");
  EventPipe events(L"e2e-1");
  ASSERT_TRUE(events.Listening());

  EXPECT_EQ(Request("e2e-1|Init|C:\\config"), "OK");
  EXPECT_EQ(Request("e2e-1|Start|C:\\"), "OK");
  std::string event = events.Next();
  ASSERT_EQ(event.rfind("OK|\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy", 0), 0u) << event;
  std::string root = event.substr(3);
  std::wstring wideRoot(root.begin(), root.end());

  // Read once, the file stays as it was then.
  EXPECT_EQ(ReadThroughLayer(wideRoot + L"\\docs\\plan.txt"), "at snapshot time");
  WriteFileBytes("docs\\plan.txt", "changed after the snapshot");
  EXPECT_EQ(ReadThroughLayer(wideRoot + L"\\docs\\plan.txt"), "at snapshot time");

  EXPECT_EQ(Request("e2e-1|Verify|" + root), "OK");
  EXPECT_EQ(events.Next(), "VOLUME_VERIFIED");
  EXPECT_EQ(Request("e2e-1|Stop|" + root), "OK");
  EXPECT_EQ(ReadThroughLayer(wideRoot + L"\\docs\\plan.txt"), "<missing>");
  EXPECT_EQ(Request("e2e-1|Verify|" + root), "OK");
  EXPECT_EQ(events.Next(), "UNKNOWN_VOLUME");
}

TEST_F(UmbrahostProgramTest, AClientWithoutAPipeGetsNoSnapshotKept) {
  // Nobody listens on the client's pipe: the snapshot taken for it is released again.
  EXPECT_EQ(Request("nobody|Start|C:\\"), "OK");
  EventPipe events(L"e2e-2");
  ASSERT_TRUE(events.Listening());
  EXPECT_EQ(Request("e2e-2|Verify|\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1"), "OK");
  EXPECT_EQ(events.Next(), "UNKNOWN_VOLUME");
  EXPECT_EQ(Request("e2e-2|Bogus"), "ERROR|unknown command");
}

}  // namespace
}  // namespace tarvo::test
