// The file services' push list, cancellation, exclusions, MD5 and delta configuration, and their
// answers to the server's srv_ok / srv_error for the agent's cl_file_push and cl_file.
#include <atomic>
#include <list>
#include <memory>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/ParameterList.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/ResumableMD5.h"
#include "protocol/ServerCtrl.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "services/FileServices.h"
#include "services/RemoteAccess.h"
#include "transfer/DeltaSupport.h"
#include "transfer/push/FilePushManager.h"
#include "transfer/push/StorageManager.h"
#include "windows.h"

namespace {

constexpr char kSourceName[] = "FileServicesPush";
constexpr DWORD kBlockBytes = 65536;
std::atomic<DWORD> s_md5PaceMs{10};

// The key of the resume history of what the agent's message carried.
std::wstring HistoryKeyOf(const CMessageEnvelope& request) {
  return request.m_Memo.empty() ? request.m_FileName : request.m_Memo;
}

}  // namespace

DWORD CFileServices::SetMd5PaceForTests(DWORD milliseconds) { return s_md5PaceMs.exchange(milliseconds); }

namespace {
std::function<void()> s_blockHook;  // set by a test while no copy or MD5 runs
}  // namespace

void CFileServices::SetBlockHookForTests(std::function<void()> hook) { s_blockHook = std::move(hook); }

void CFileServices::RunBlockHook() {
  if (s_blockHook) s_blockHook();
}

// The push list with every file's path through the policy: a refused file is left out (and logged), an
// allowed one keeps its values under its canonical path. A document of another form is kept as it is.
XMLElement CFileServices::CheckedPushList(const XMLElement& root) {
  const XMLElement files = root.FindChild(L"files");
  if (root.NodeName() != L"request" || files.IsEmpty()) return root;
  std::wstring xml = L"<request><files priority=\"" + XmlEscape(files.GetAttribute(L"priority")) +
                     L"\" giveup_minutes=\"" + XmlEscape(files.GetAttribute(L"giveup_minutes")) + L"\">";
  for (XMLElement file = files.ChildrenBegin(), end = files.ChildrenEnd(); file != end; file.Next()) {
    if (file.NodeName() != L"file") continue;
    const std::wstring requested = file.GetChildText(L"path");
    const RemotePath checked = CheckRemotePath(requested, RemotePathUse::kSharedRead);
    if (checked.verdict == RemotePath::kRefused) {
      LogClient("FIL").Warning(L"push list entry refused: " + requested + L" -- " + checked.error);
      continue;
    }
    xml += L"<file><path>" + XmlEscape(checked.path) + L"</path>";
    for (const wchar_t* name : {L"filesize", L"timestamp", L"offset", L"server_md5"})
      xml += std::wstring(L"<") + name + L">" + XmlEscape(file.GetChildText(name)) + L"</" + name + L">";
    xml += L"</file>";
  }
  XMLElement checkedRoot;
  return XMLServices::LoadFromString(xml + L"</files></request>", checkedRoot) ? checkedRoot : root;
}

void CFileServices::OnPushList(CTarvoMessage& message) {
  {
    XMLElement root;
    if (XMLServices::LoadFromString(message.GetPayloadText(), root)) {
      if (CFilePushManager* push = CFilePushManager::Instance())
        push->HandlePushList(CheckedPushList(root), message.GetPriority());
    } else {
      LogClient("FIL").Trace(L"push list not parsed");
      Check(false, "push list parsed", __LINE__, kSourceName);
    }
  }
  // A list of thousands of files went through two documents and their texts, several times the size
  // of the items it leaves: that memory goes back to the system rather than staying resident for the
  // whole backup.
  SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
  SendOk(message.GetMessageId(), L"");
}

void CFileServices::OnCancelFileReq(CTarvoMessage& message) {
  const std::wstring requested = CParameterList(message.GetPayloadText()).GetString(L"filename");
  // The transfers run under the name the policy gave the file; the server's own spelling is cancelled
  // as well when it differs.
  std::vector<std::wstring> names{requested};
  const RemotePath file = CheckRemotePath(requested, RemotePathUse::kSharedRead);
  if (!file.path.empty() && file.path != requested) names.push_back(file.path);
  for (const std::wstring& name : names) {
    if (CStorageManager* storage = CStorageManager::Instance()) storage->ReportUploadAborted(name);
    if (ServerCtrl* control = GetControl()) control->CancelFileTransfer(name);
    if (CFilePushManager* push = CFilePushManager::Instance()) push->CancelPush(name);
  }
  SendOk(message.GetMessageId(), L"");
}

void CFileServices::OnExcludedFiles(CTarvoMessage& message) {
  std::list<std::wstring> files;
  XMLElement root;
  if (message.ParsePayloadXml(root)) {
    for (XMLElement child = root.ChildrenBegin(); child != root.ChildrenEnd(); child.Next()) {
      if (child.NodeName() == L"file") files.push_back(child.GetText());
    }
  }
  if (CTarvoBackupConfiguration* backup = ServiceBackupConfiguration()) backup->AddExcludedFiles(files);
  SendOk(message.GetMessageId(), L"");
}

void CFileServices::OnDeltaConfiguration(CTarvoMessage& message) {
  if (g_pDeltaSupport) g_pDeltaSupport->ApplyConfiguration(message.GetPayloadText());
  SendOk(message.GetMessageId(), L"");
}

void CFileServices::OnReqMd5(CTarvoMessage& message) {
  const CParameterList parameters(message.GetPayloadText());
  const int64_t expectedSize = parameters.GetInt64(L"filesize", 0);
  const int64_t expectedTime = parameters.GetInt64(L"timestamp", 0);
  const RemotePath file = CheckRemotePath(parameters.GetString(L"file"), RemotePathUse::kSharedRead);
  std::wstring error;
  FolderBrowser::FileInfo record;
  if (file.verdict == RemotePath::kRefused) {
    error = file.error;
  } else {
    // Each failing check replaces the text of an earlier one.
    if (file.verdict != RemotePath::kAllowed || !FolderBrowser::GetFileInfo(record, file.path))
      error = L"FILE_NOT_FOUND;Request for non existing file \"" + file.path + L"\"";
    if (expectedSize != 0 && expectedSize != static_cast<int64_t>(record.size)) {
      error = L"FILE_WRONG_SIZE;requested file size incorrect, expected=" + std::to_wstring(expectedSize) +
              L", actual=" + std::to_wstring(record.size);
    }
    if (expectedTime != 0 && expectedTime != record.writeTime) {
      error = L"FILE_WRONG_TIMESTAMP;requested time stamp incorrect, expected=" + std::to_wstring(expectedTime) +
              L", actual =" + std::to_wstring(record.writeTime);
    }
  }
  if (!error.empty()) {
    GetLog().Warning(error);
    SendError(error, message.GetMessageId());
    return;
  }
  std::wstring digest;
  if (!CalculateFileMD5(file.path, record, digest)) {
    SendError(digest, message.GetMessageId());
    return;
  }
  CParameterList values;
  values.SetString(L"md5", digest);
  CTarvoMessage answer(cl_md5);
  answer.SetMessageId(message.GetMessageId());
  answer.SetPriority(message.GetPriority());
  answer.SetPayloadText(values.ToXml());
  answer.Validate();
  SendMessage(answer);
}

bool CFileServices::HasFileChanged(const std::wstring& path, const FolderBrowser::FileInfo& record) {
  LogClient log("FPM");
  FolderBrowser::FileInfo now;
  if (!FolderBrowser::GetFileInfo(now, path)) {
    log.Info(L"_FileChanged -- file missing: " + path);
    return true;
  }
  if (now.size != record.size) {
    log.Info(L"_FileChanged -- size changed: " + path);
    return true;
  }
  if (now.writeTime != record.writeTime) {
    log.Info(L"_FileChanged -- timestamp changed: " + path);
    return true;
  }
  return false;
}

bool CFileServices::CalculateFileMD5(const std::wstring& path, const FolderBrowser::FileInfo& record,
                                     std::wstring& digest) {
  HANDLE file = OpenFileForRead(path, 0);
  if (file == INVALID_HANDLE_VALUE) {
    digest = L"2:READ_ERROR;open failed";
    return false;
  }
  CResumableMD5 md5;
  std::unique_ptr<unsigned char[]> block(new unsigned char[kBlockBytes]);
  uint64_t count = 0;
  int retries = 0;
  std::wstring failure;
  while (failure.empty() && count < record.size) {
    if (g_ShuttingDown.load()) {
      failure = L"Global Shutdown";
      break;
    }
    if (const DWORD pace = s_md5PaceMs.load()) Sleep(pace);
    RunBlockHook();
    if (HasFileChanged(path, record)) {
      failure = L"1:VERSION_CHANGED";
      break;
    }
    DWORD read = 0;
    if (!ReadFile(file, block.get(), kBlockBytes, &read, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_LOCK_VIOLATION) {
        failure = L"1:VERSION_CHANGED";
      } else if (code == ERROR_HANDLE_EOF) {
        break;
      } else if (++retries > kReadRetries) {
        // Bounded: the inbound thread must not wait for ever on a file that cannot be read.
        failure = L"2:READ_ERROR;read failed";
      }
      continue;
    }
    if (read == 0) {
      // The end before the record's size: the file is no longer the one the record describes.
      failure = L"1:VERSION_CHANGED";
      break;
    }
    md5.Update(block.get(), read);
    count += read;
  }
  if (failure.empty() && HasFileChanged(path, record)) failure = L"1:VERSION_CHANGED";
  if (!failure.empty()) {
    LogClient("FIL").Info(L"CalculateMD5 failed: " + std::to_wstring(GetLastError()) + L" " + failure);
  }
  CloseHandle(file);
  digest = failure.empty() ? md5.GetHexDigest() : failure;
  return failure.empty();
}

// ---- The server's answers to the agent's own messages

bool CFileServices::c_m_FilePushErrHandler::HandleOk(CTarvoMessage&, const CMessageEnvelope& request) {
  if (CFilePushManager* push = CFilePushManager::Instance()) push->OnPushOK(request);
  DeleteResumeHistory(L"out", HistoryKeyOf(request));
  return true;
}

bool CFileServices::c_m_FilePushErrHandler::HandleError(CTarvoMessage& reply, const CMessageEnvelope& request) {
  if (CFilePushManager* push = CFilePushManager::Instance()) push->OnPushFailed(reply, request);
  DeleteResumeHistory(L"out", HistoryKeyOf(request));
  return true;
}

bool CFileServices::c_m_FileSendErrHandler::HandleOk(CTarvoMessage&, const CMessageEnvelope& request) {
  DeleteResumeHistory(L"out", HistoryKeyOf(request));
  return true;
}

bool CFileServices::c_m_FileSendErrHandler::HandleError(CTarvoMessage&, const CMessageEnvelope& request) {
  DeleteResumeHistory(L"out", HistoryKeyOf(request));
  return true;
}
