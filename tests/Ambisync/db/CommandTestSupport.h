// The commands' world for their tests: the store of StoreTest, a scheduler on a clock the test moves
// (timer table and engine clock together), and an engine that records the requests sent and what it
// was asked to do. A probe command runs whatever step the test gives it.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "command/CachingErrorList.h"
#include "db/CoreClient.h"
#include "store/TransferMonitor.h"
#include "windows/Timers.h"
#include "command/Command.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/UpdateScheduler.h"

namespace tarvo::sync::test {

class RecordingCommandEngine : public ICommandEngine {
 public:
  RecordingCommandEngine(CSyncStore* store, CSyncDatabase* db) : store(store), db(db) {}

  CSyncStore* Store() override { return store; }
  CSyncDatabase* Database() override { return db; }
  void NoteObsoleteItems() override { ++obsoleteNotes; }
  CUpdateScheduler& Scheduler() override { return scheduler; }
  uint32_t OutstandingRequests() const override { return outstanding; }
  uint32_t SendRequest(uint32_t messageType, const std::string& body) override {
    ++outstanding;
    sent.push_back({messageType, body});
    return nextMessageId++;
  }
  void ForgetRequest(uint32_t messageId) override {
    forgotten.push_back(messageId);
    --outstanding;
  }
  void RebuildProject(const std::string& projectId, bool, const std::string& reason) override {
    rebuilds.push_back(projectId + ": " + reason);
  }
  void CheckRecovery(int64_t rootId) override { recoveries.push_back(rootId); }
  bool IsScanning(const std::string&) override { return scanning; }
  double RecoveryWait() const override { return recoveryWait; }
  bool GenerateInitXml(int64_t rootId, std::string& document, uint32_t& leftOutRecoveryItems) override {
    initDocuments.push_back(rootId);
    if (!initDocument) return false;
    document = "init " + std::to_string(rootId);
    leftOutRecoveryItems = leftOutRecoveries;
    return true;
  }
  bool IsProjectSubscribed(const std::string& projectId) override { return subscribed.count(projectId) != 0; }
  void DropCachedDownloads(int64_t itemId) override { dropped.push_back(itemId); }
  bool HasPendingDownload(int64_t) override { return false; }
  std::string DisplayName() override { return displayName; }
  void ExpectLocalChange(int64_t itemId, int64_t, int64_t) override { expected.push_back(itemId); }
  void QueueRescan(const std::string& folderPath) override { rescans.push_back(folderPath); }
  void NotifyConflict(const std::string& oldPath, const std::string& newName) override {
    conflicts.push_back(oldPath + " -> " + newName);
  }
  double ComputeDeleteDelay(const CSyncItem&) override { return deleteDelay; }
  void ProjectsChanged() override { ++projectChanges; }
  CAmbisyncCoreClient* CoreClient() const override { return host; }
  CProgressManager& ProgressManager() override { return *progress; }
  TransferMonitor& Transfers() override { return transfers; }
  CCachingErrorList& CachingErrors() override { return cachingErrors; }
  bool IsProjectOutOfQuota(const std::string& projectId) override { return outOfQuota.count(projectId) != 0; }
  std::string MasterProjectFolder() override { return masterFolder; }
  os::EStatusCode MoveToTrash(const std::string& path, int64_t, int64_t) override {
    trashed.push_back(path);
    return trashResult;
  }
  int32_t PlaceDownloadedFile(CSyncItem&, bool evenIfMoved) override {
    placedEvenIfMoved.push_back(evenIfMoved);
    return placeResult == 4 && evenIfMoved ? 0 : placeResult;
  }
  void RequeueFileResponse(int64_t itemId, EFileResponseType, os::EStatusCode, const ParameterMap&) override {
    requeued.push_back(itemId);
  }

  // The answer arrives: the count drops, the scheduler routes it, then frees the slot waiters.
  void Answer(uint32_t type, uint32_t messageId, const std::string& response) {
    --outstanding;
    scheduler.OnResponse(type, messageId, response);
    scheduler.ReleaseSlotWaiters();
  }

  struct Sent {
    uint32_t type;
    std::string body;
  };
  CSyncStore* store;
  CSyncDatabase* db;
  CUpdateScheduler scheduler;
  int obsoleteNotes = 0;
  uint32_t outstanding = 0;
  uint32_t nextMessageId = 1;
  std::vector<Sent> sent;
  std::vector<uint32_t> forgotten;
  std::vector<std::string> rebuilds;
  std::vector<int64_t> recoveries;
  bool scanning = false;           // what IsScanning answers
  double recoveryWait = 0;         // what RecoveryWait answers (a trial run's wait for the scanner)
  bool initDocument = true;        // whether GenerateInitXml writes one
  uint32_t leftOutRecoveries = 0;  // the recovery items its document leaves out
  std::vector<int64_t> initDocuments;  // the roots whose document was asked for
  std::set<std::string> subscribed;    // the projects IsProjectSubscribed knows
  std::vector<int64_t> dropped;
  std::string displayName = "Sample User";
  std::string masterFolder;  // what MasterProjectFolder answers (empty: the drive's root)
  std::vector<int64_t> expected;
  std::vector<std::string> rescans;
  std::vector<std::string> conflicts;
  double deleteDelay = 0;
  int projectChanges = 0;
  // The host behind the engine (none unless the test gives one), the progress manager the store counts
  // on, the transfer monitor, the caching-error list and the projects the project list marks out of
  // quota.
  CAmbisyncCoreClient* host = nullptr;
  CProgressManager* progress = nullptr;
  TransferMonitor transfers;
  CCachingErrorList cachingErrors{*this};
  std::set<std::string> outOfQuota;
  int32_t placeResult = 3;  // what PlaceDownloadedFile answers: the copy must wait (4: placed when told to go ahead)
  std::vector<bool> placedEvenIfMoved;  // each placement's evenIfMoved
  std::vector<std::string> trashed;  // the paths MoveToTrash was asked for
  os::EStatusCode trashResult = os::SUCCESS;
  std::vector<int64_t> requeued;
};

extern const char kProbeName[];

// A command whose step, commit and error reactions are the test's. It needs no item unless told: its
// steps then run as an item command's.
class ProbeCommand : public CAgentItemCommand {
 public:
  using Step = std::function<void(ProbeCommand&, CCommandContext&)>;
  ProbeCommand(int64_t key, Step step, std::vector<int64_t>* runs = nullptr, bool needsItem = false)
      : CAgentItemCommand(key), step(std::move(step)), runs(runs), needsItem(needsItem) {}
  const char* Name() const override { return kProbeName; }
  void Process(CCommandContext& context) override {
    if (needsItem) {
      CAgentItemCommand::Process(context);
    } else {
      CAgentCommand::Process(context);
    }
  }

  // The protected operations, for the steps.
  using CAgentCommand::Execute;
  double WaitUntil() const { return m_WaitUntil; }
  void SetRetryCount(int32_t count) { m_RetryCount = count; }

  std::vector<std::string> commits;
  std::vector<ResponseCode> errors;

 protected:
  void Execute(CCommandContext& context) override {
    if (runs) runs->push_back(m_ItemId);
    if (step) step(*this, context);
  }
  void OnCommit(CCommandContext&, const std::string& response) override {
    commits.push_back(response);
    Finish();
  }
  void OnError(CCommandContext&, ResponseCode code, const std::string&) override { errors.push_back(code); }

 private:
  Step step;
  std::vector<int64_t>* runs;
  bool needsItem;
};

class CommandTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    SetSyncClock([this] { return kEpoch + m_Ms / 1000; });
    m_Engine.progress = &m_Progress;
    m_Engine.scheduler.Start(&m_Engine);
    m_Timers.Poll();
  }
  void TearDown() override {
    m_Engine.scheduler.ClearCommands();
    m_Engine.scheduler.Stop();
    SetSyncClock({});
    StoreTest::TearDown();
  }
  // Moves both clocks on (whole seconds for the engine) and runs the due timers.
  void Advance(double seconds) {
    m_Ms += static_cast<int64_t>(seconds * 1000);
    m_Timers.Poll();
  }
  CUpdateScheduler& Scheduler() { return m_Engine.scheduler; }

  // The engine's clock in seconds since 1970 at m_Ms 0.
  static constexpr int64_t kEpoch = 1'700'000'000;
  int64_t Now() const { return kEpoch + m_Ms / 1000; }

  int64_t m_Ms = 1'000'000;
  CTimerTable m_Timers{[this] { return m_Ms; }};
  RecordingCommandEngine m_Engine{&m_Store, &m_Db};
};

}  // namespace tarvo::sync::test
