#include "app/CrashUploader.h"

#include <algorithm>
#include <vector>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/StringUtil.h"
#include "app/CrashLogServer.h"
#include "app/MyFTP.h"
#include "config/TarvoClientSettings.h"
#include "windows.h"
#include "win_zip.h"

namespace {

constexpr int64_t kKeptLogBytes = 1024000;
constexpr DWORD kCopyBlock = 10240;

const wchar_t* const kLogFiles[] = {L"tarvoclient.log", L"tarvoservice.log", L"tarvoui.log", L"installer.log",
                                    L"umbrakit.log"};

// The folders crash reports are left in: this instance's configuration folder and the service's (the
// service writes its reports into its own folder, which the interactive roles do not use), each once.
// A role without a configuration folder has no entry: the search would run at the root of the drive.
std::vector<std::wstring> ReportFolders() {
  std::vector<std::wstring> folders;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings) return folders;
  for (const std::wstring& folder : {settings->GetConfigFolder(), settings->GetServiceConfigFolder()}) {
    if (folder.empty()) continue;
    if (std::none_of(folders.begin(), folders.end(),
                     [&](const std::wstring& known) { return EqualsNoCase(known, folder); }))
      folders.push_back(folder);
  }
  return folders;
}

// The names of the files (not folders) directly in the folder that match the pattern, in name order.
std::vector<std::wstring> FileNames(const std::wstring& folder, const wchar_t* pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  // Listed as reached from the drive's root without a link: the names are moved and deleted.
  HANDLE find = FindFirstFileBelowLong(std::wstring(), folder + L"\\" + pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.emplace_back(data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

void LogFtp(const std::wstring& text) {
  if (LogLevelEnabled(3)) LogClient(L"FTP").Info(text);
}

}  // namespace

void KeepFileTail(const std::wstring& path) {
  const std::wstring tempFile = path + L".tmp";
  if (!MoveOwnerOnlyFile(path, tempFile, 0)) {
    // The file stays whole: better a long log in the package than a tail read from a stale file.
    if (LogLevelEnabled(3)) LogClient(L"CCU").LastError(L"keeping the tail of " + path);
    return;
  }
  FolderBrowser::FileInfo logFileData;
  bool known = FolderBrowser::GetFileInfoDirect(logFileData, tempFile);
  Check(known, "FolderBrowser::GetFileInfoDirect(logFileData,tempFile)", __LINE__, __FILE__);
  const int64_t size = known ? static_cast<int64_t>(logFileData.size) : 0;
  const int64_t start = size > kKeptLogBytes ? size - kKeptLogBytes : 0;
  // Read back where it was moved, never through a link (the folder lies in the user's folder).
  HANDLE in = OpenFileBelowForRead(std::wstring(), tempFile, 0);
  if (in != INVALID_HANDLE_VALUE) {
    LARGE_INTEGER offset;
    offset.QuadPart = start;
    SetFilePointerEx(in, offset, nullptr, FILE_BEGIN);
    HANDLE out = CreateOwnerOnlyFile(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (out != INVALID_HANDLE_VALUE) {
      std::vector<char> block(kCopyBlock);
      DWORD got = 0;
      while (ReadFile(in, block.data(), kCopyBlock, &got, nullptr) && got > 0) {
        DWORD written = 0;
        if (!WriteFile(out, block.data(), got, &written, nullptr) || written != got) break;
      }
      CloseHandle(out);
    }
    CloseHandle(in);
  }
  DeleteOwnerOnlyFile(tempFile);
}

void DeleteFolderFiles(const std::wstring& folder, const std::wstring& extraFile) {
  if (!extraFile.empty()) DeleteOwnerOnlyFile(extraFile);
  for (const std::wstring& name : FileNames(folder, L"*.*")) DeleteOwnerOnlyFile(folder + L"\\" + name);
  RemoveDirectoryBelowLong(std::wstring(), folder);
}

CCrashUploader::CrashUploadWorker::CrashUploadWorker() : RFThread("CrashUploadWorker", nullptr) {}

CCrashUploader::CrashUploadWorker::~CrashUploadWorker() = default;

bool CCrashUploader::CrashUploadWorker::StartUpload(HANDLE doneEvent, const std::wstring& packageFolder) {
  m_doneEvent = doneEvent;
  m_packageFolder = packageFolder;
  return WaitStartThread(1000);
}

void CCrashUploader::CrashUploadWorker::TrimLogs() {
  for (const std::wstring& name : FileNames(m_packageFolder, L"*.log")) KeepFileTail(m_packageFolder + L"\\" + name);
}

bool CCrashUploader::CrashUploadWorker::ThreadMain() {
  TrimLogs();
  // The archive lies beside the package.
  const std::wstring home = m_packageFolder.substr(0, m_packageFolder.rfind(L'\\'));
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  const std::wstring label = LabelForFileName(settings ? settings->GetCrashReportUserName() : L"uknownUser");
  const std::wstring archive = home + L"\\" + label + L"-" + SecondsText() + L".zip";
  const CrashLogServer server = CrashLogServer::FromSettings();
  {
    ZipArchiveW zip(archive);
    zip.AddFiles(m_packageFolder + L"\\*.*");
    zip.SetCompressionLevel(6);
    zip.SetPassword(server.archivePassword);
    zip.Compress();
  }
  // The archive holds the reports and logs: its owner's alone, as they are.
  if (FileExistsLong(archive) && !RestrictFileToOwner(archive)) LogClient(L"CCU").LastError(L"restricting " + archive);
  FtpUploadTarget target{CrashLogFolders(), label + L"_" + SecondsText() + L".zip"};
  CMyFTP ftp;
  bool sent = false;
  if (!server.CanUpload()) {
    LogFtp(L"no crash-log server or archive password is set");
  } else if (ftp.Connect(server.host, server.user, server.password, server.port)) {
    sent = ftp.Upload(archive, target);
    ftp.Logoff();
  }
  if (sent) {
    // At the trace levels the archive stays for the developer; without a log there is nobody to see it.
    LogFile* sink = g_LogFile();
    bool keepArchive = sink != nullptr && (sink->GetLevel() == 5 || sink->GetLevel() == 6);
    DeleteFolderFiles(m_packageFolder, keepArchive ? std::wstring() : archive);
  } else {
    // Not on the server: the package and its archive stay where they are.
    LogFtp(L"Crash uploader failed!");
  }
  SetEvent(m_doneEvent);
  return true;
}

CCrashUploader::CCrashUploader() = default;

void CCrashUploader::BuildPackage() {
  if (m_busy.exchange(true)) return;
  m_doneEvent.Reset();
  const std::wstring configFolder = TarvoClientSettings::InstanceConfigFolder();
  // Each waiting report with the folder it lies in.
  std::vector<std::pair<std::wstring, std::wstring>> dumps;
  for (const std::wstring& folder : ReportFolders())
    for (const std::wstring& name : FileNames(folder, L"*.dmp")) dumps.emplace_back(folder, name);
  if (dumps.empty()) {
    m_doneEvent.Set();
    m_busy = false;
    return;
  }
  // The package lies in this instance's folder, or in the service's when this role has none.
  const std::wstring packageHome = configFolder.empty() ? dumps.front().first : configFolder;
  const std::wstring folderName = packageHome + L"\\crash-package-" + SecondsText();
  // The package holds the reports and logs: its owner's alone, as they are.
  if (CreateOwnerOnlyFolder(folderName)) Check(FileExistsLong(folderName), "_FileExists(folderName)", __LINE__, __FILE__);
  for (const auto& [folder, name] : dumps) {
    if (!MoveOwnerOnlyFile(folder + L"\\" + name, folderName + L"\\" + name, 0))
      LogClient(L"CCU").LastError(L"moving " + name + L" into " + folderName);
  }
  for (const wchar_t* log : kLogFiles) {
    // A log may be held open for writing, by this process too (its own log): it is read sharing
    // writes, where CopyFileW would refuse it.
    const std::wstring from = packageHome + L"\\" + log;
    if (FileExistsLong(from) && !CopyToOwnerOnlyFile(from, folderName + L"\\" + log))
      LogClient(L"CCU").LastError(L"copying " + from + L" into " + folderName);
  }
  if (!m_worker.StartUpload(m_doneEvent.GetHandle(), folderName)) m_doneEvent.Set();
  m_busy = false;
}

bool CCrashUploader::WaitForCompletion(DWORD milliseconds) {
  bool done = m_doneEvent.Wait(milliseconds);
  Sleep(1000);
  if (LogLevelEnabled(3)) LogClient(L"CCU").Info(done ? L"Crash uploader completed" : L"Crash uploader timed out");
  return done;
}

CCrashUploader& g_CrashUploader() {
  static CCrashUploader uploader;
  return uploader;
}
