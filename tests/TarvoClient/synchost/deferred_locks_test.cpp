// Lock and unlock requests made while the agent is offline: kept per path in deferred_locks.xml (an
// opposite request cancels the pending one), answered on the global request queue, kept across a
// restart and sent at the next link-up; online requests go straight to the library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "../Core/LogTestSupport.h"
#include "../scoreboard/ScoreboardTestSupport.h"
#include "Core/StringUtil.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "config/TarvoClientSettings.h"
#include "RecordingEngine.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "synchost/AmbisyncEngine.h"

namespace tarvo::test {
namespace {

class LockEngine : public RecordingEngine {
 public:
  void RequestLock(const std::string& path, const tarvo::sync::ParameterMap* p, int64_t expires) override {
    calls.push_back("RequestLock " + path + " " + p->at("op") + " " + p->at("silent") + " " + std::to_string(expires));
  }
  void RequestUnlock(const std::string& path, const tarvo::sync::ParameterMap* p) override {
    calls.push_back("RequestUnlock " + path + " " + p->at("op") + " " + p->at("silent"));
  }
  // Asked on a queue worker after a good engine status: not recorded, the calls are the test thread's.
  void GetPermissionsViolationList() override {}
  tarvo::sync::ParameterMap lastItemStatus;
  void RequestItemStatus(const std::string&, const tarvo::sync::ParameterMap* p) override { lastItemStatus = *p; }
  std::string knownPath;
  void GetPathForFileId(const std::string& id, char* buffer, uint32_t size) override {
    // As the library does: the path with its NUL when it fits, else an empty buffer.
    const std::string path = id == "f1" ? knownPath : std::string();
    buffer[0] = '\0';
    if (path.size() < size) std::memcpy(buffer, path.c_str(), path.size() + 1);
  }
};

class InfoCallback : public IRequestSyncInfoCallback {
 public:
  std::vector<std::wstring> answers;
  void OnSyncInfo(const CParameterList& parameters) override { answers.push_back(parameters.GetString(L"fileid")); }
};

// Keeps the codes of the "sync_lock_msg" notifications.
class LockRecorder : public IScoreboardNotificationHandler {
 public:
  void OnScoreChanged(const CScoreboardScore&) override {}
  void OnScoreboardNotification(const CScoreboardNotification& envelope) override {
    if (envelope.GetName() != L"sync_lock_msg") return;
    CScoreboardParameterList list;
    envelope.GetObject(list);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_codes.push_back(list.GetInt(L"code", 99));
    m_changed.notify_all();
  }
  // The codes once n of them arrived (what arrived after 10 s).
  std::vector<int> Codes(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_codes.size() >= n; });
    return m_codes;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int> m_codes;
};

// A host with two-way sync on whose start status is there at once.
class LinkHost : public CAmbisyncEngine {
 protected:
  bool IsSyncEnabled() override { return true; }
  bool WaitForStartStatus(DWORD) override { return true; }
};

class DeferredLocksTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    m_settings = std::make_unique<TarvoClientSettings>(false);
    m_settings->Init();
    m_board = std::make_unique<CTarvoScoreboard>("service");
    m_board->Subscribe(&recorder);
    m_board->Subscribe(&locks);
    m_board->Start();
    SetServiceScoreboard(m_board.get());
    m_queue.Start();
    NewHost();
  }
  void TearDown() override {
    host->UseEngineForTests(nullptr, L"C:\\Projects");
    host.reset();
    m_queue.Stop();
    SetServiceScoreboard(nullptr);
    m_board->Unsubscribe(&recorder);
    m_board->Unsubscribe(&locks);
    m_board->Stop();
    m_board.reset();
    m_settings.reset();
    LogTest::TearDown();
  }
  // A new host (as after a restart) reading the deferred locks of the configuration folder.
  void NewHost() {
    if (host) host->UseEngineForTests(nullptr, L"C:\\Projects");
    host.reset();
    host = std::make_unique<LinkHost>();
    host->UseEngineForTests(&engine, L"C:\\Projects");
  }
  std::string FilePath() const {
    std::wstring folder = m_settings->GetConfigFolder();
    EXPECT_EQ(folder.substr(0, 3), L"C:\\");
    return Posix(_W2S(folder.substr(3)) + "\\deferred_locks.xml");
  }
  std::string FileText() const {
    std::ifstream in(FilePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool ValidXml() const { return std::system(("xmllint --noout '" + FilePath() + "' 2>/dev/null").c_str()) == 0; }
  std::vector<int> LockCodes(size_t n) { return locks.Codes(n); }
  void GoOnline() {
    m_board->SetOnlineStatus(3);
    ASSERT_TRUE(recorder.Sync(*m_board));
  }

  LockEngine engine;
  ScoreRecorder recorder;
  LockRecorder locks;
  std::unique_ptr<TarvoClientSettings> m_settings;
  std::unique_ptr<CTarvoScoreboard> m_board;
  CGlobalRequestQueue m_queue{1};
  std::unique_ptr<LinkHost> host;
};

TEST_F(DeferredLocksTest, AnOppositeRequestCancelsThePendingOneAndARepeatKeepsOneRecord) {
  host->LockFile(L"C:\\Projects\\a.doc", false);
  host->UnlockFile(L"C:\\Projects\\a.doc", false);
  EXPECT_EQ(LockCodes(2), (std::vector<int>{-1, 0}));
  EXPECT_TRUE(host->DeferredLocks().empty());
  EXPECT_TRUE(ValidXml());
  EXPECT_EQ(FileText().find("<record "), std::string::npos);

  host->LockFile(L"C:\\Projects\\b.doc", true);
  host->LockFile(L"C:\\Projects\\b.doc", true);
  EXPECT_EQ(LockCodes(4), (std::vector<int>{-1, 0, -1, -1}));
  EXPECT_EQ(host->DeferredLocks(), (std::map<std::wstring, bool>{{L"C:\\Projects\\b.doc", true}}));
  const std::string text = FileText();
  EXPECT_TRUE(ValidXml()) << text;
  EXPECT_EQ(text.find("<record "), text.rfind("<record "));
  EXPECT_NE(text.find("<record lock=\"true\"><filename>C:\\Projects\\b.doc</filename>\r\n<ctx><filename>C:\\Projects\\b.doc"
                      "</filename>\r\n<op>l</op>\r\n<silent>true</silent>\r\n</ctx>\r\n</record>\r\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(engine.calls.empty());
}

TEST_F(DeferredLocksTest, RecordsSurviveARestartAndGoOutAtTheNextLinkUpInPathOrder) {
  host->LockFile(L"C:\\Projects\\x<y>&z.doc", false);
  host->UnlockFile(L"C:\\Projects\\b.doc", true);
  EXPECT_EQ(LockCodes(2), (std::vector<int>{-1, -1}));
  EXPECT_TRUE(ValidXml()) << FileText();
  EXPECT_NE(FileText().find("x&lt;y&gt;&amp;z.doc"), std::string::npos);
  NewHost();
  EXPECT_EQ(host->DeferredLocks(),
            (std::map<std::wstring, bool>{{L"C:\\Projects\\b.doc", false}, {L"C:\\Projects\\x<y>&z.doc", true}}));
  engine.calls.clear();
  SSyncEngineStatus good;
  host->NotifySyncEngineStatus(good);
  host->OnCommConnected();
  std::vector<std::string> locks;
  for (const std::string& call : engine.calls)
    if (call.rfind("RequestLock ", 0) == 0 || call.rfind("RequestUnlock ", 0) == 0) locks.push_back(call);
  EXPECT_EQ(locks, (std::vector<std::string>{"RequestUnlock C:\\Projects\\b.doc u true",
                                             "RequestLock C:\\Projects\\x<y>&z.doc l false 0"}));
  EXPECT_TRUE(host->DeferredLocks().empty());
  EXPECT_TRUE(ValidXml());
  EXPECT_EQ(FileText().find("<record "), std::string::npos);

  // Online, a request goes straight to the library and leaves the file alone.
  const std::string before = FileText();
  GoOnline();
  engine.calls.clear();
  host->UnlockFile(L"C:\\Projects\\c.doc", false);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"RequestUnlock C:\\Projects\\c.doc u false"}));
  EXPECT_EQ(FileText(), before);
  EXPECT_TRUE(host->DeferredLocks().empty());
}

TEST_F(DeferredLocksTest, ItemStatusAnswersFindTheirCallbackByTokenAndPathsComeWhole) {
  InfoCallback first;
  InfoCallback second;
  CParameterList parameters;
  parameters.SetString(L"cmd", L"file_info_sync");
  ASSERT_TRUE(host->RequestItemStatus(L"C:\\Projects\\a.doc", parameters, &first));
  const tarvo::sync::ParameterMap firstAsked = engine.lastItemStatus;
  ASSERT_TRUE(host->RequestItemStatus(L"C:\\Projects\\b.doc", parameters, &second));
  const tarvo::sync::ParameterMap secondAsked = engine.lastItemStatus;
  EXPECT_EQ(firstAsked.at("cmd"), "file_info_sync");
  // The token is no address of the callback.
  EXPECT_NE(firstAsked.at("CALLBACK"), std::to_string(reinterpret_cast<uintptr_t>(
                                            static_cast<IRequestSyncInfoCallback*>(&first))));
  SItemStatusInfo info;
  info.fileid = "f2";
  host->OnItemStatus("C:\\Projects\\b.doc", secondAsked, info);
  EXPECT_EQ(second.answers, std::vector<std::wstring>{L"f2"});
  EXPECT_TRUE(first.answers.empty());
  // Unknown, withdrawn or missing tokens call nobody.
  host->OnItemStatus("x", {{"CALLBACK", "999"}}, info);
  host->CancelItemStatus(&first);
  host->OnItemStatus("C:\\Projects\\a.doc", firstAsked, info);
  host->OnItemStatus("C:\\Projects\\a.doc", {{"cmd", "x"}}, info);
  EXPECT_TRUE(first.answers.empty());
  EXPECT_EQ(second.answers.size(), 1u);
  // A peer's own "CALLBACK" is refused and never reaches the library.
  engine.lastItemStatus.clear();
  parameters.SetString(L"CALLBACK", _S2W(secondAsked.at("CALLBACK")));
  EXPECT_FALSE(host->RequestItemStatus(L"C:\\Projects\\b.doc", parameters, &first));
  EXPECT_TRUE(engine.lastItemStatus.empty());

  // A path longer than 1024 bytes comes whole; an unknown id gives an empty path, no library "-2".
  engine.knownPath = "C:\\Projects\\" + std::string(2000, 'p');
  EXPECT_EQ(host->GetPathForFileId(L"f1"), _S2W(engine.knownPath));
  EXPECT_EQ(host->GetPathForFileId(L"nope"), L"");
  host->UseEngineForTests(nullptr, L"C:\\Projects");
  EXPECT_EQ(host->GetPathForFileId(L"f1"), L"-2");
}

}  // namespace
}  // namespace tarvo::test
