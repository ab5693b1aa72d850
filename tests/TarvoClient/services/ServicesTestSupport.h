// What the tests of the server request handlers share: the service configuration and feature switches
// over the sandbox (ProtocolTest), a backup configuration that shares C:\Docs, a session that keeps
// every answer the families give (cl_ok and cl_error as "ok <id> <text>" / "error <id> <text>", other
// messages whole), and the dispatcher with the program's family table over that session.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../protocol/ProtocolTestSupport.h"
#include "Core/LogFile.h"
#include "Core/ParameterList.h"
#include "Core/StringUtil.h"
#include "backup/TarvoBackupConfiguration.h"
#include "protocol/ProtocolDispatcher.h"
#include "protocol/ProtocolHelper.h"
#include "protocol/ServerCallback.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "services/ServiceFamilies.h"

namespace tarvo::test {

// One srv_post_file_chunk as the server lays it out: file id, chunk id and size (big-endian), then the
// data. sizeDelta makes the declared size disagree with the data.
inline CTarvoMessage ChunkMessage(uint32_t fileId, uint32_t chunkId, const std::string& data, int sizeDelta = 0) {
  std::string payload;
  for (uint32_t value : {fileId, chunkId, static_cast<uint32_t>(data.size() + sizeDelta)})
    for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(static_cast<char>((value >> shift) & 0xFF));
  payload += data;
  CTarvoMessage message(srv_post_file_chunk);
  message.SetPayload(payload.data(), static_cast<uint32_t>(payload.size()), false);
  return message;
}

class AnswerRecorder : public IServerCallback {
 public:
  bool OnTimer(RFThread*) override { return true; }
  bool OnServerMessage(CTarvoMessage&) override { return false; }
  bool OnServerOk(CTarvoMessage&, const CMessageEnvelope&) override { return false; }
  bool OnServerError(CTarvoMessage&, const CMessageEnvelope&) override { return false; }
  void RequestDisconnect(const std::wstring&) override {}
  LogClient& GetLog() override { return m_log; }
  bool IsRunning() const override { return true; }
  bool SendOk(int32_t messageId, const std::wstring& text) override {
    Note("ok " + std::to_string(messageId) + " " + _W2S(text));
    return true;
  }
  bool SendError(const std::wstring& text, int32_t messageId) override {
    Note("error " + std::to_string(messageId) + " " + _W2S(text));
    return true;
  }
  bool IsSocketConnected() override { return true; }
  bool IsUserIdle() const override { return userIdle.load(); }
  bool SendToQueueOperator(const CTarvoMessage& message) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_messages.push_back(message);
    m_answers.push_back("message " + _W2S(CProtocolHelper::GetMessageName(message.GetType())) + " " +
                        std::to_string(message.GetMessageId()));
    return true;
  }

  std::atomic<bool> userIdle{false};

  std::vector<std::string> Answers() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_answers;
  }
  std::string LastAnswer() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_answers.empty() ? std::string("<none>") : m_answers.back();
  }
  std::vector<CTarvoMessage> Messages() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_messages;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_answers.clear();
    m_messages.clear();
  }

 private:
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_answers.push_back(line);
  }
  LogClient m_log{"Com"};
  std::mutex m_mutex;
  std::vector<std::string> m_answers;     // under m_mutex
  std::vector<CTarvoMessage> m_messages;  // under m_mutex
};

class ServicesTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    std::filesystem::create_directories(Posix("Docs"));
    std::ofstream(Posix("backup.xml"))
        << "<configuration><folder-config><volume name='C:\\'><folder name='Docs' state='1'/></volume>"
           "</folder-config></configuration>";
    backup = std::make_unique<CTarvoBackupConfiguration>();
    backup->Initialize(L"C:\\backup.xml");
    dispatcher = std::make_unique<CProtocolDispatcher>(nullptr, session, ServiceFamilies());
  }
  void TearDown() override {
    dispatcher.reset();
    backup.reset();
    ProtocolTest::TearDown();
  }

  // A server message of the type with the payload, id and priority, handed to the dispatcher.
  void Dispatch(int32_t type, const std::wstring& payload, int32_t id = 40, int32_t priority = 4) {
    CTarvoMessage message(type);
    message.SetMessageId(id);
    message.SetPriority(priority);
    message.SetPayloadText(payload);
    EXPECT_TRUE(dispatcher->DispatchMessage(message)) << type;
  }
  // The parameter-list payload of the values.
  static std::wstring Parameters(const std::vector<std::pair<std::wstring, std::wstring>>& values) {
    CParameterList list;
    for (const auto& [name, value] : values) list.SetString(name, value);
    return list.ToXml();
  }
  // The last answer after dispatching the message.
  std::string Answer(int32_t type, const std::wstring& payload) {
    session.Clear();
    Dispatch(type, payload);
    return session.LastAnswer();
  }
  void SetRemoteAccess(bool on) { m_configuration.SetBool(L"remote_access_enable", on); }

  AnswerRecorder session;
  std::unique_ptr<CTarvoBackupConfiguration> backup;
  std::unique_ptr<CProtocolDispatcher> dispatcher;
};

}  // namespace tarvo::test
