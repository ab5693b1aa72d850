// CStorageManager: the service-role engine that keeps track of the backup upload ("storage"). The server
// reports in its store statuses how many bytes and files of the backed-up folders it holds and how many
// there are; the agent's own uploads (pushed files, files the server asked for directly) begin and
// complete in between. The manager keeps the uploads in progress (active transfers), derives the
// progress of the current upload session from the server's figures and its own completions, tells the
// user when a session is a large store, writes the storage scores and posts the progress report
// (CScoreboardStorageReport) on the service scoreboard at every maintenance tick. It sends nothing to
// the server. One per process (Instance), created by the service engine.
//
//   manager->BeginStorage(path, offset, size);        // the push manager handed the file to the upload
//   manager->AddTransferredBytes(path, chunkBytes);   // the connection sent a chunk of it
//   manager->PostSendComplete(path);                  // the server has it: counted on a queue worker
//   manager->OnStoreStatus(status);                   // the server's store status
//
// Sessions follow the statuses: the first incomplete one begins a session ("notify.large_store.begin"
// when it qualifies, fast storage refresh), the first complete one ends it ("notify.large_store.end"
// when it qualified) and moves the start position to the totals. Progress and completions count only
// while transfers are accepted (the service engine's broadcast flag is true).
//
// The sibling "CFilePushManager", when it implements IPushStatusSource, adds the push items' rows to the
// report. The share storage (ShareStorage::Instance) hears of each begun and completed upload, so that
// its node shows the file's store state.
//
// Locks. One lock (not re-entrant) guards all state. The report takes the push manager's lock inside
// AddStatusReport while holding this one, so this lock always comes first. The share storage is told
// after this lock is released. The two events are set and cleared without the lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "Core/engine/EngineForServices.h"
#include "protocol/network/BandwidthRecord.h"
#include "protocol/TransferOwners.h"
#include "scoreboard/Scoreboard.h"
#include "scoreboard/ScoreboardStorageReport.h"

class CParameterList;

// The push items' rows of the progress report.
class IPushStatusSource {
 public:
  virtual void AddStatusReport(CScoreboardStorageReport& report) = 0;

 protected:
  ~IPushStatusSource() = default;
};

class CStorageManager : public CTarvoEngineForServices {
 public:
  struct ActiveTransfer {
    std::wstring filename;  // the key, compared exactly
    int32_t messageId = 0;  // of the server's file request, 0 for a push
    int64_t fileSize = 0;
    int64_t bytesCopied = 0;  // from the resume offset on
  };

  // Asserts that no other manager exists and publishes this one.
  explicit CStorageManager(CServiceEngineBase* owner);
  ~CStorageManager() override;
  CStorageManager(const CStorageManager&) = delete;
  CStorageManager& operator=(const CStorageManager&) = delete;
  // The process's manager, or null.
  static CStorageManager* Instance();

  // Subscribes to / unsubscribes from the service scoreboard. While it runs, the manager is the
  // protocol's owner of backup uploads (TransferOwners.h) unless another owner registered first.
  void Start() override;
  void OnShutdown() override;
  void OnPeerConnected(bool) override {}
  // true: transfers are accepted; false: not, and (unless the process is shutting down) none is active.
  void OnBroadcast(bool flag) override;
  // Advances the upload rate, writes the storage scores and posts the report.
  void OnMaintenanceTimer() override;

  // A pushed file goes to the upload from the offset (a file that does not exist gets no transfer).
  void BeginStorage(const std::wstring& path, int64_t offset, int64_t size);
  // A file the server requested: "filename" and "start-offset" of its parameters, its size on disk.
  void BeginStorage(int32_t messageId, const CParameterList& parameters);
  // A chunk of the file was sent (counted only while transfers are accepted).
  void AddTransferredBytes(const std::wstring& path, uint32_t bytes);
  // The server has the file: SendComplete runs on the global request queue ("SendCompleteRequest").
  void PostSendComplete(const std::wstring& path);
  // Counts the file as stored (never beyond the totals) and lists it as completed.
  void SendComplete(const std::wstring& path);
  // The file's upload failed: its transfer is dropped (logged); nothing when it has none.
  void ReportBackupError(const std::wstring& path, const std::wstring& reason);
  // ReportBackupError with "upload aborted", then "notify.abort.file_transfer" in every case.
  void ReportUploadAborted(const std::wstring& path);
  // The server's store status.
  void OnStoreStatus(const CStorageParams& status);
  // The server's warning address, else its info address, for the storage progress dialog: only an
  // https address on the service's own hosts, else empty (a server-sent address is never opened
  // elsewhere).
  std::wstring GetStoreErrorAddress();
  // Opens GetStoreErrorAddress in the user's browser; nothing when the feature '2' is on or the address
  // is empty.
  void ShowStoreError();

  // 100 for a total of 0; 99 strictly between 99 % and 100 %; else the truncated percent.
  static int _CalculatePercentage(uint64_t done, uint64_t total);

  // What the report and the session hold now (under the lock; for the dialogs' reads and the tests).
  CScoreboardStorageReport GetReport();
  std::vector<ActiveTransfer> GetActiveTransfers();
  bool IsStoring();
  uint64_t GetStartBytes();
  uint64_t GetStartFiles();

 private:
  class MyScoreboardNotification : public IScoreboardNotificationHandler {
   public:
    explicit MyScoreboardNotification(CStorageManager* manager) : m_manager(manager) {}
    void OnScoreChanged(const CScoreboardScore& score) override;
    void OnScoreboardNotification(const CScoreboardNotification&) override {}

   private:
    CStorageManager* m_manager;
  };
  // The protocol's upload owners while the manager runs: the backup operations come here; the sync
  // host's are dropped, as they are while no owner is registered (a sync host that registers itself
  // must forward the backup operations).
  class CTransferOwners : public IChunkedTransferOwners {
   public:
    explicit CTransferOwners(CStorageManager* manager) : m_manager(manager) {}
    void ReportBackupError(const std::wstring& memo, const std::wstring& reason) override {
      m_manager->ReportBackupError(memo, reason);
    }
    void PostSendComplete(const std::wstring& memo) override { m_manager->PostSendComplete(memo); }
    void AddSentBytes(const std::wstring& memo, uint64_t bytes) override {
      m_manager->AddTransferredBytes(memo, static_cast<uint32_t>(bytes));
    }
    void NotifyFileError(const std::wstring&, const std::wstring&) override {}
    void OnPushDone(const std::wstring&, bool) override {}

   private:
    CStorageManager* m_manager;
  };
  struct Analysis {
    bool init = false;
    bool complete = false;
    bool largeStore = false;
    bool storageReset = false;
  };

  // ---- Under m_lock
  Analysis AnalyzeStoreStatus(const CStorageParams& p);
  void ProcessStoreStatus(const CStorageParams& p);
  void Tick();
  void PostReport();
  void UpdateReport();
  void DumpCounters();
  bool RemoveActiveTransfer(const std::wstring& path);
  std::vector<ActiveTransfer>::iterator FindTransfer(const std::wstring& path);
  void AddTransfer(const std::wstring& path, int32_t messageId, int64_t size, int64_t offset);
  uint64_t BytesCompleted() const;
  uint64_t BytesLeft() const;
  uint64_t SecondsLeft() const;
  uint64_t FilesLeft() const;
  bool TransfersAccepted() const { return m_transfersAccepted.IsSet(); }
  // Tells the share storage (after the lock is released) that the file's upload began or completed.
  static void TellShareStorage(const std::wstring& path, bool stored);

  static CStorageManager* m_pSingleton;

  CSLockable m_lock;
  CBandwidthRecord m_uploadRate{15, L"storeMan"};  // under m_lock
  CScoreboardStorageReport m_StatusReport;          // under m_lock
  uint64_t m_StartBytes = 0;                        // under m_lock
  uint64_t m_StartFiles = 0;                        // under m_lock
  bool m_storing = false;                           // under m_lock
  EventObject m_dirty{true};
  EventObject m_transfersAccepted{true};
  std::vector<ActiveTransfer> m_activeTransfers;  // under m_lock, in order of start
  MyScoreboardNotification m_scoreHandler{this};
  CTransferOwners m_transferOwners{this};
  bool m_subscribed = false;  // set by Start, cleared by OnShutdown (engine thread order)
};
