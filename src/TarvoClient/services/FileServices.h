// CFileServices: the service family "fileServices". It gives the server the contents and properties of
// files on the PC (the file, file-information and any-file requests), carries out the server's item
// operations (delete, create folder, rename, copy, move), takes the server's push lists, cancellations,
// exclusions and delta configuration, answers MD5 requests, and hears the server's answers to the
// agent's own cl_file_push and cl_file. It also drives the periodic rescans of the shares and tells
// the push manager when the user becomes idle or active.
//
// Every path the server names goes through CheckRemotePath (RemoteAccess.h) before anything is done
// with it. Handlers run on the inbound processing thread one message at a time (the any-file request
// on the global request queue); the timers are locking timers because the connection thread (connect,
// disconnect) and the timer thread (OnTimer) touch them at once. The engines it calls (push manager,
// storage manager, delta support, share storage, backup configuration) are the process's instances,
// each under its own lock; a missing one is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Core/CSLockable.h"
#include "Core/FileTools.h"
#include "Core/TimeTool.h"
#include "Core/XMLElement.h"
#include "protocol/ProtocolHandlerBase.h"

class CParameterList;

class CFileServices : public CProtocolHandlerBase {
 public:
  // Whether the family still exists, for the work it hands to other threads: cleared, under the lock,
  // by the destructor, which so waits for such work that runs.
  struct Liveness {
    CSLockable lock;
    bool alive = true;
  };

  explicit CFileServices(IProtocolDispatcherInterfaceCallback* dispatcher);
  ~CFileServices() override;
  void RegisterHandlers() override;

  void OnConnected() override;
  void OnDisconnected() override;
  void OnTimer() override;
  void OnEnterIdle() override;
  void OnExitIdle() override;

  // ---- File requests
  // The checks of a file request in order, then cl_file with the file from the offset; false with the
  // error text (empty when the answer could not be queued).
  bool SendFile(const CTarvoMessage& request, const std::wstring& path, int64_t expectedTimestamp,
                int64_t startOffset, int64_t expectedSize, std::wstring& errorText);
  // cl_file_info2 for the shared file or folder; false with the error text.
  bool SendFileInfo(const std::wstring& path, int32_t messageId, int32_t priority, std::wstring& errorText);
  // The any-file request's work (a worker of the global request queue).
  void ProcessAnyFileRequest(const CTarvoMessage& request);
  // A complete, unchanged copy of the source in the destination; false with the error text (empty
  // when the copy ended without a reason to tell).
  static bool AcquireFileCopy(const std::wstring& source, const std::wstring& destination, int64_t& size,
                              std::wstring& errorText);
  // The bytes free to the caller on the path's volume; 0 after a failed check when that cannot be read.
  static uint64_t GetFreeDiskSpace(const std::wstring& path);
  // The free space a copy needs beyond the file's size.
  static constexpr uint64_t kCopyReserveBytes = 536870912;

  // ---- Item operations (canonical paths from CheckRemotePath)
  static bool DeleteItem(const std::wstring& path, std::wstring& errorText);
  static bool CreateFolder(const std::wstring& path, std::wstring& errorText);
  static bool RenameItem(const std::wstring& source, const std::wstring& destination, std::wstring& errorText);
  static bool CopyItem(const std::wstring& source, const std::wstring& destination, std::wstring& errorText);

  // ---- MD5
  // The MD5 of the file while it does not change against the record; false with the error text.
  static bool CalculateFileMD5(const std::wstring& path, const FolderBrowser::FileInfo& record, std::wstring& digest);
  // The file is missing or its size or write time differ from the record.
  static bool HasFileChanged(const std::wstring& path, const FolderBrowser::FileInfo& record);
  // Reads retried after an unexpected read error before "2:READ_ERROR" ends the MD5 or the copy.
  static constexpr int kReadRetries = 50;
  // The pause before each MD5 block (ms); a test sets 0 and gets the old value back.
  static DWORD SetMd5PaceForTests(DWORD milliseconds);
  // For tests: called at the top of every block of a copy or an MD5, before its checks (empty: none),
  // so that a test changes the file at a known point.
  static void SetBlockHookForTests(std::function<void()> hook);
  static void RunBlockHook();

  // For tests: the two rescan timers.
  LockingTimeTool& RescanTimerForTests() { return m_rescanTimer; }
  LockingTimeTool& FullRescanTimerForTests() { return m_fullRescanTimer; }
  // The rescan timer's time-out.
  static constexpr int64_t kRescanSeconds = 1800;

 private:
  // One handler per message type: forwards to the family.
  template <void (CFileServices::*Method)(CTarvoMessage&)>
  class c_m_Forward : public IProtocolHandler {
   public:
    explicit c_m_Forward(CFileServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override {
      (m_pFamily->*Method)(message);
      return true;
    }

   private:
    CFileServices* m_pFamily;
  };
  // The server's answers to a cl_file_push: the push manager is told, the resume history goes.
  class c_m_FilePushErrHandler : public IProtocolErrorHandler {
   public:
    explicit c_m_FilePushErrHandler(CFileServices* family) : m_pFamily(family) {}
    bool HandleOk(CTarvoMessage& reply, const CMessageEnvelope& request) override;
    bool HandleError(CTarvoMessage& reply, const CMessageEnvelope& request) override;

   private:
    CFileServices* m_pFamily;
  };
  // The server's answers to a cl_file: the resume history goes.
  class c_m_FileSendErrHandler : public IProtocolErrorHandler {
   public:
    explicit c_m_FileSendErrHandler(CFileServices* family) : m_pFamily(family) {}
    bool HandleOk(CTarvoMessage& reply, const CMessageEnvelope& request) override;
    bool HandleError(CTarvoMessage& reply, const CMessageEnvelope& request) override;

   private:
    CFileServices* m_pFamily;
  };

  void OnReqFile(CTarvoMessage& message);
  void OnReqFile2(CTarvoMessage& message);
  void OnReqFileInfo(CTarvoMessage& message);
  void OnReqFileInfo2(CTarvoMessage& message);
  void OnReqFileFormatted(CTarvoMessage& message);
  void OnReqAnyFile(CTarvoMessage& message);
  void OnDeleteItem(CTarvoMessage& message);
  void OnCreateFolder(CTarvoMessage& message);
  void OnRenameItem(CTarvoMessage& message);
  void OnCopyItem(CTarvoMessage& message);
  void OnMoveItem(CTarvoMessage& message);
  void OnPushList(CTarvoMessage& message);
  void OnCancelFileReq(CTarvoMessage& message);
  void OnExcludedFiles(CTarvoMessage& message);
  void OnReqMd5(CTarvoMessage& message);
  void OnDeltaConfiguration(CTarvoMessage& message);
  static XMLElement CheckedPushList(const XMLElement& root);
  // An operation on one or two server paths (kChange), answered cl_ok or cl_error.
  void AnswerOperation(const CTarvoMessage& message, bool ok, const std::wstring& errorText);

  // The full-rescan time-out: "rescan_interval" minutes (at least 1) in seconds.
  static int64_t FullRescanSeconds();

  LockingTimeTool m_rescanTimer;
  LockingTimeTool m_fullRescanTimer;
  std::shared_ptr<Liveness> m_liveness;

  c_m_Forward<&CFileServices::OnReqFile> m_BasicFileHandler{this};
  c_m_Forward<&CFileServices::OnReqFile2> m_BasicFileHandler2{this};
  c_m_Forward<&CFileServices::OnReqFileInfo> m_FileInfoHandler{this};
  c_m_Forward<&CFileServices::OnReqFileInfo2> m_FileInfoHandler2{this};
  c_m_Forward<&CFileServices::OnReqFileFormatted> m_FormattedFileHandler{this};
  c_m_Forward<&CFileServices::OnReqAnyFile> m_AnyFileReqHandler{this};
  c_m_Forward<&CFileServices::OnDeleteItem> m_DeleteItem{this};
  c_m_Forward<&CFileServices::OnCreateFolder> m_CreateFolder{this};
  c_m_Forward<&CFileServices::OnRenameItem> m_RenameItem{this};
  c_m_Forward<&CFileServices::OnCopyItem> m_CopyItem{this};
  c_m_Forward<&CFileServices::OnMoveItem> m_MoveItem{this};
  c_m_Forward<&CFileServices::OnPushList> m_PushList{this};
  c_m_Forward<&CFileServices::OnCancelFileReq> m_SrvCancelFileReq{this};
  c_m_Forward<&CFileServices::OnExcludedFiles> m_ExcludedFiles{this};
  c_m_Forward<&CFileServices::OnReqMd5> m_MD5{this};
  c_m_Forward<&CFileServices::OnDeltaConfiguration> m_DeltaConfiguration{this};
  c_m_FilePushErrHandler m_FilePushErrHandler{this};
  c_m_FileSendErrHandler m_FileSendErrHandler{this};
};
