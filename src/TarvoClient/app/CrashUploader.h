// CCrashUploader sends the crash reports that earlier runs left in the configuration folder ("*.dmp"),
// with the agent's log files, to the crash-log server. It runs in the short-lived "crash" instance of
// the executable: BuildPackage moves the reports and copies the logs into a package folder and starts
// the worker, which trims the logs, zips the package with the archive password and uploads it by FTP;
// WaitForCompletion returns once the worker is done. A package that did not reach the server stays in
// the configuration folder (its folder and archive); later runs gather only reports still waiting.
//
//   CCrashUploader& uploader = g_CrashUploader();
//   uploader.BuildPackage();
//   uploader.WaitForCompletion();
#pragma once

#include <atomic>
#include <string>

#include "Core/RFThread.h"

class CCrashUploader {
 public:
  // The upload thread ("CrashUploadWorker") of one package.
  class CrashUploadWorker : public RFThread {
   public:
    CrashUploadWorker();
    ~CrashUploadWorker() override;
    // Keeps the done event (borrowed; set when the work ends) and the package folder, starts the thread
    // and waits up to 1000 ms for it to run. False when it could not be started.
    bool StartUpload(HANDLE doneEvent, const std::wstring& packageFolder);
    // Trims the logs, builds the archive, uploads it and cleans up; sets the done event last.
    bool ThreadMain() override;
    // KeepFileTail on every "*.log" of the package folder, in name order.
    void TrimLogs();

   private:
    HANDLE m_doneEvent = nullptr;
    std::wstring m_packageFolder;
  };

  CCrashUploader();

  // Gathers the waiting reports and the logs into "crash-package-<seconds>" and starts the worker.
  // Nothing is built when another build runs in this process or no report waits (the done event is then
  // set at once); when the worker cannot start, the package stays and the done event is set.
  void BuildPackage();
  // Waits for the done event, at most the milliseconds given (an upload that hangs does not keep the
  // instance alive for ever), then sleeps 1000 ms and logs "Crash uploader completed" under "CCU".
  // True when the work ended within the bound.
  bool WaitForCompletion(DWORD milliseconds = kCompletionWaitMs);

  // Four logons of up to a minute each with their pauses, and the transfer: well within half an hour.
  static constexpr DWORD kCompletionWaitMs = 30 * 60 * 1000;

 private:
  EventObject m_doneEvent{true};
  CrashUploadWorker m_worker;
  std::atomic<bool> m_busy{false};
};

// The process's uploader, made at its first use.
CCrashUploader& g_CrashUploader();

// Keeps the last 1,024,000 bytes of the file (the whole file when it is smaller): renames it to
// path + ".tmp", copies the tail into a new file under the path and deletes the ".tmp".
void KeepFileTail(const std::wstring& path);
// Deletes the extra file (when its path is not empty), every file directly in the folder (sub-folders
// are not entered) and then the folder (RemoveFolderLong).
void DeleteFolderFiles(const std::wstring& folder, const std::wstring& extraFile);
// RemoveDirectory, and once more on the long-path form when that fails.
bool RemoveFolderLong(const std::wstring& path);
