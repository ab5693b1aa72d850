// What the file push manager's tests share: sandboxed settings with a backup configuration that backs
// up C:\Docs, a recording service scoreboard, the delta engine, a settable clock for the items' times,
// and a manager whose engine thread never runs a pass by itself (the tests run RunPass), which sends
// its messages to a recorder instead of the server link.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../PushTestSupport.h"
#include "Core/FileTools.h"
#include "Core/MD5.h"
#include "Core/StringUtil.h"
#include "Core/TimeTool.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "transfer/push/FilePushManager.h"
#include "transfer/push/PushItem.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/StringTable.h"
#include "protocol/TarvoMessage.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "transfer/DeltaSupport.h"

namespace tarvo::test {

// The MD5 digest of the bytes, as hexadecimal text.
inline std::string Md5Hex(const std::string& bytes) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
  unsigned char digest[16];
  MD5Final(digest, &context);
  return MD5DigestToHex(digest);
}

// The messages the pass hands to the server link; refuses them while refuse is set.
class SentMessages {
 public:
  bool Send(CTarvoMessage& message) {
    std::lock_guard<std::mutex> guard(m_lock);
    messages.push_back(message);
    return !refuse;
  }
  std::vector<CTarvoMessage> Taken() {
    std::lock_guard<std::mutex> guard(m_lock);
    return messages;
  }
  bool refuse = false;

 private:
  std::mutex m_lock;
  std::vector<CTarvoMessage> messages;
};

// The manager with a signal on every item stored back and every copier thread that ended, so that tests
// wait for the copier threads' results.
class WatchedPushManager : public CFilePushManager {
 public:
  WatchedPushManager() : CFilePushManager(nullptr) {}
  // The copier threads call the overrides below: they end before this part of the object goes.
  ~WatchedPushManager() override { StopThreads(); }
  void StoreItem(const CPushItem& copy) override {
    CFilePushManager::StoreItem(copy);
    Signal();
  }
  void OnThreadStarted(CCopierThread* thread) override {
    CFilePushManager::OnThreadStarted(thread);
    Signal();
  }
  void OnThreadEnded(CCopierThread* thread) override {
    CFilePushManager::OnThreadEnded(thread);
    Signal();
  }
  // Waits (10 s at most) until the condition holds; it is tested after every signal.
  template <typename Pred>
  bool WaitUntil(Pred pred) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return pred(); });
  }

 private:
  void Signal() {
    { std::lock_guard<std::mutex> guard(m_lock); }
    m_changed.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
};

class PushManagerTest : public PushTest {
 protected:
  void SetUp() override {
    PushTest::SetUp();
    if (HasFatalFailure()) return;
    m_strings = std::make_unique<__StringTable>();
    LoadBuiltInStrings();
    m_previousInterval = CFilePushManager::SetPassIntervalForTests(3600 * 1000);
    delta = std::make_unique<CDeltaSupport>(nullptr);
    delta->Start();
    // Every ".bin" file may go as a delta, so that each push leaves a delta record.
    delta->ApplyConfiguration(
        L"<message><delta-configuration><filter destination=\"fast\" minimumsize=\"0\">"
        L"<regexp expression=\"\\.bin$\"/></filter></delta-configuration></message>");
    manager = std::make_unique<WatchedPushManager>();
    manager->SetMessageSender([this](CTarvoMessage& message) { return sent.Send(message); });
    manager->Start();
  }
  void TearDown() override {
    if (manager) manager->OnShutdown();
    manager.reset();
    delta.reset();
    ResetEvent(m_clientSettings->GetOnlineEvent());
    CFilePushManager::SetPassIntervalForTests(m_previousInterval);
    m_strings.reset();
    PushTest::TearDown();
  }
  void GoOnline() { SetEvent(m_clientSettings->GetOnlineEvent()); }

  // A file under C:\Docs with the bytes; its Windows path.
  std::wstring MakeDoc(const std::wstring& name, const std::string& bytes) {
    const std::wstring path = L"C:\\Docs\\" + name;
    MakeFileAt(path, bytes);
    return path;
  }
  // The size and last-write time the disk gives for the file.
  FolderBrowser::FileInfo InfoOf(const std::wstring& path) {
    FolderBrowser::FileInfo info;
    EXPECT_TRUE(FolderBrowser::GetFileInfo(info, path));
    return info;
  }
  // The push list document for the files (path, offset), with the files' own sizes and times.
  std::wstring PushListXml(const std::vector<std::pair<std::wstring, int64_t>>& files, int priority = 4,
                           int giveUp = 30) {
    std::wstring xml = L"<request><files priority=\"" + std::to_wstring(priority) + L"\" giveup_minutes=\"" +
                       std::to_wstring(giveUp) + L"\">";
    for (const auto& [path, offset] : files) {
      FolderBrowser::FileInfo info;
      FolderBrowser::GetFileInfo(info, path);
      xml += L"<file><path>" + XmlEscape(path) + L"</path><filesize>" + std::to_wstring(info.size) + L"</filesize><timestamp>" +
             std::to_wstring(info.writeTime) + L"</timestamp><offset>" + std::to_wstring(offset) +
             L"</offset><server_md5></server_md5></file>";
    }
    return xml + L"</files></request>";
  }
  void HandlePushList(const std::wstring& xml, int priority = 4) {
    XMLElement root;
    ASSERT_TRUE(XMLServices::LoadFromString(xml, root));
    manager->HandlePushList(root, priority);
  }
  // The master item of the path (a reset item when there is none).
  CPushItem ItemOf(const std::wstring& path) {
    for (const CPushItem& item : manager->Items())
      if (item.FileRequested() == path) return item;
    return CPushItem();
  }
  std::vector<std::wstring> ListedPaths() {
    std::vector<std::wstring> paths;
    for (const CPushItem& item : manager->Items()) paths.push_back(item.FileRequested());
    return paths;
  }
  // Waits until the copier threads have stored the item of the path in the state and have ended.
  bool WaitForState(const std::wstring& path, PushState state) {
    return manager->WaitUntil([&] { return ItemOf(path).State() == state && manager->ThreadTableSize() == 0; });
  }
  // The envelope the server's answer names: the pushed message as the outstanding requests keep it.
  static CMessageEnvelope EnvelopeOf(const CTarvoMessage& message) { return CMessageEnvelope(message); }

  std::unique_ptr<CDeltaSupport> delta;
  SentMessages sent;
  std::unique_ptr<WatchedPushManager> manager;

 private:
  DWORD m_previousInterval = 5000;
  std::unique_ptr<__StringTable> m_strings;  // the progress rows' texts
};

}  // namespace tarvo::test
