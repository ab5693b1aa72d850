#include "services/SupportServices.h"

#include <atomic>
#include <list>
#include <map>
#include <vector>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/ParameterList.h"
#include "Core/Secrets.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XmlWriter.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/ClientConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "protocol/ConfigurationReportKeys.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "scoreboard/TarvoScoreboard.h"
#include "services/RemoteAccess.h"
#include "win_zip.h"
#include "windows.h"

namespace {

std::atomic<ServiceReportWriter> s_reportWriter{nullptr};

LogClient& SupportLog() {
  static LogClient log(L"SUP");
  return log;
}

// The log file this process writes (the sink's file: "TarvoService.log" in a service-only process).
std::wstring CurrentLogFile() {
  LogFile* sink = g_LogFile();
  return sink ? sink->GetPath() : std::wstring();
}

std::wstring ConfigFolder() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return settings ? settings->GetConfigFolder() : std::wstring();
}

// The older key=value settings file and its ".backup": the service's configuration lives in the
// registry now, but these may still hold credential values in plain text.
bool IsOlderSettingsFile(const std::wstring& fileName) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings) return false;
  const std::wstring path = settings->GetClientCfgPath();
  const size_t slash = path.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return !name.empty() && (EqualsNoCase(fileName, name) || EqualsNoCase(fileName, GetBackupFileName(name)));
}

// Whether the key names a password ("password", "proxy_password" ...): such lines are left out.
bool IsPasswordKey(const std::wstring& key) { return MakeLower(key).find(L"password") != std::wstring::npos; }

}  // namespace

void SetServiceReportWriter(ServiceReportWriter writer) { s_reportWriter.store(writer); }

CSupportServices::CSupportServices(IProtocolDispatcherInterfaceCallback* dispatcher) : CProtocolHandlerBase(dispatcher) {}

void CSupportServices::RegisterHandlers() {
  GetDispatcher()->RegisterHandler(srv_notify_configuration, &m_configuration);
  GetDispatcher()->RegisterHandler(srv_request_systemfile, &m_systemFile);
  GetDispatcher()->RegisterHandler(srv_notify_configuration2, &m_configuration2);
}

bool CSupportServices::NotifyConfiguration(const CTarvoMessage& message) {
  // The answer goes out first: nothing that follows changes it.
  const bool sent = SendOk(message.GetMessageId(), L"");
  const CParameterList parameters(message.GetPayloadText());
  const std::wstring name = parameters.GetString(L"name");
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  if (name == L"$restart") {
    if (scoreboard) scoreboard->RequestAgentRestart(L"Server $restart command ");
  } else if (name == L"$reconnect") {
    if (scoreboard) scoreboard->RequestHardConnect();
  } else if (name == L"$disconnect") {
    if (scoreboard) scoreboard->RequestHardDisconnect(L"$disconnect");
  } else if (name == L"$resetlog") {
    const std::wstring log = CurrentLogFile();
    if (!log.empty()) DeleteOwnerOnlyFile(log);
    // The sink keeps its file open: the next line starts the file afresh.
    if (LogFile* sink = g_LogFile()) sink->ReleaseFile();
  } else if (name == L"$restartsync") {
    if (scoreboard) scoreboard->RequestSyncEngineRestart(false);
  } else if (name == L"$restartsyncdb") {
    if (scoreboard) scoreboard->RequestSyncEngineRestart(true);
  } else if (name.empty()) {
    SupportLog().Warning(L"Remote setting without a name ignored");
  } else if (!Protocol::IsRemotelySettableKey(name)) {
    // Consent and security are the user's to give: the server may not switch them.
    SupportLog().Warning(L"Remote change of \"" + name + L"\" refused");
  } else if (CClientConfiguration* settings = g_ServiceSettings()) {
    settings->SetValue(name, parameters.GetString(L"value"), false);
  }
  return sent;
}

bool CSupportServices::NotifyConfiguration2(const CTarvoMessage& message) {
  const CParameterList parameters(message.GetPayloadText());
  if (parameters.GetString(L"name") != L"remotename") return SendError(L"UNKNOWN_REQUEST", message.GetMessageId());
  if (CClientConfiguration* settings = g_ServiceSettings()) settings->SetDesktopName(parameters.GetString(L"value"));
  return SendOk(message.GetMessageId(), L"");
}

bool CSupportServices::RequestSystemFile(const CTarvoMessage& message) {
  const CParameterList parameters(message.GetPayloadText());
  const std::wstring name = parameters.GetString(L"filename");
  bool temporary = false;
  const std::wstring path = SystemFilePath(name, temporary);
  FolderBrowser::FileInfo info;
  if (path.empty() || !FolderBrowser::GetFileInfoDirect(info, path))
    return SendError(L"UNKNOWN_REQUEST;" + (path.empty() ? name : path) + L" doesn't exist", message.GetMessageId());
  CTarvoMessage reply(cl_notify_systemfile);
  reply.SetMessageId(message.GetMessageId());
  reply.SetPriority(message.GetPriority());
  const bool associated = temporary ? reply.AssociateTemporaryFile(path) : reply.AssociatePersistentFile(path, 0);
  if (!associated || !reply.Validate()) {
    if (temporary) DeleteOwnerOnlyFile(path);
    return SendError(L"UNKNOWN_REQUEST;" + path + L" doesn't exist", message.GetMessageId());
  }
  return SendMessage(reply);
}

std::wstring CSupportServices::SystemFilePath(const std::wstring& name, bool& temporary) {
  temporary = false;
  const std::wstring folder = ConfigFolder();
  if (name == L"$log") {
    temporary = true;
    return WriteLogTail();
  }
  if (name == L"$shareinfo") {
    TarvoClientSettings* settings = TarvoClientSettings::Instance();
    return settings ? settings->GetShareInfoPath(L"") : std::wstring();
  }
  if (name == L"$backupconfig") {
    CTarvoBackupConfiguration* backup = ServiceBackupConfiguration();
    return backup ? backup->GetFilePath() : std::wstring();
  }
  if (name == L"$configuration") {
    temporary = true;
    return WriteConfiguration();
  }
  if (name == L"$status") return folder.empty() ? std::wstring() : folder + L"\\agent-status.xml";
  if (name == L"$files") {
    temporary = true;
    return WriteFileListing(folder);
  }
  if (name == L"$allfiles") {
    temporary = true;
    return WriteConfigurationArchive(folder);
  }
  if (name == L"$service") {
    std::wstring report;
    if (ServiceReportWriter writer = s_reportWriter.load()) writer(report);
    return report;
  }
  if (name == L"$plugin") {
    temporary = true;
    return WritePluginArchive();
  }
  return ConfigurationFile(folder, name);
}

std::wstring CSupportServices::ConfigurationFile(const std::wstring& folder, const std::wstring& name) {
  // A relative path inside the folder: no drive or stream colon, no leading separator, no ".." step.
  if (folder.empty() || name.empty() || name[0] == L'\\' || name[0] == L'/' || name.find(L':') != std::wstring::npos)
    return std::wstring();
  std::wstring relative;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = name.size();
    const std::wstring component = name.substr(start, end - start);
    if (component == L"..") return std::wstring();
    if (!relative.empty()) relative += L'\\';
    relative += component;
    start = end + 1;
  }
  const size_t slash = relative.find_last_of(L'\\');
  if (IsOlderSettingsFile(slash == std::wstring::npos ? relative : relative.substr(slash + 1))) return std::wstring();
  const std::wstring path = folder + L"\\" + relative;
  if (!FolderBrowser::FileExists(path)) return path;  // answered as the path that was looked up
  // A link inside the folder that leads out of it names no file either.
  return ResolvesInsideFolder(path, folder) ? path : std::wstring();
}

std::wstring CSupportServices::WriteLogTail() {
  const std::wstring logPath = CurrentLogFile();
  FolderBrowser::FileInfo logData;
  const bool found = !logPath.empty() && FolderBrowser::GetFileInfoDirect(logData, logPath);
  Check(found, "FolderBrowser::GetFileInfoDirect(logFileData,logFilePath)", __LINE__, "SupportServices");
  const int64_t size = found ? static_cast<int64_t>(logData.size) : 0;
  const int64_t start = size > kLogTailBytes ? size - kLogTailBytes : 0;
  const std::wstring tail = MakeTempFileName(L"tarvoclient", L"log");
  // The log lies in the user's folder, whose owner may put a link in its place: it is read as reached
  // from the drive's root, a link on the way or at its name refused.
  HANDLE input = logPath.empty() ? INVALID_HANDLE_VALUE : OpenFileBelowForRead(std::wstring(), logPath, 0);
  if (input == INVALID_HANDLE_VALUE) return tail;  // nothing copied: the look-up finds no file
  // The log may carry what only its owner should read: so does its copy.
  HANDLE output = CreateOwnerOnlyFile(tail, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (output == INVALID_HANDLE_VALUE) {
    CloseHandle(input);
    return tail;
  }
  LARGE_INTEGER offset;
  offset.QuadPart = start;
  bool written = SetFilePointerEx(input, offset, nullptr, FILE_BEGIN) != FALSE;
  std::vector<char> block(10240);
  DWORD read = 0;
  while (written && ReadFile(input, block.data(), static_cast<DWORD>(block.size()), &read, nullptr) && read > 0) {
    DWORD put = 0;
    written = WriteFile(output, block.data(), read, &put, nullptr) && put == read;
  }
  CloseHandle(output);
  CloseHandle(input);
  if (!written) DeleteOwnerOnlyFile(tail);  // a tail that could not be written is not sent half
  return tail;
}

std::wstring CSupportServices::WriteConfiguration() {
  CClientConfiguration* settings = g_ServiceSettings();
  if (!settings) return std::wstring();
  std::map<std::wstring, std::wstring> values;
  settings->GetAll(values);  // a copy taken under the store's lock
  std::string text;
  for (const auto& [key, value] : values) {
    if (IsPasswordKey(key)) continue;
    // Every other credential value is masked: the dump goes to the service's support staff.
    text += _W2S(key) + "=" + _W2S(IsSecretKey(key) ? std::wstring(kSecretMask) : value) + "\r\n";
  }
  const std::wstring path = MakeTempFileName(L"files", L"txt");
  return SaveOwnerOnlyFile(path, text) ? path : std::wstring();
}

std::wstring CSupportServices::WriteFileListing(const std::wstring& folder) {
  std::list<FolderBrowser::FileInfo> entries;
  if (!folder.empty()) FolderBrowser::ListFiles(folder + L"\\*.*", entries);
  const std::wstring path = MakeTempFileName(L"files", L"txt");
  CUtf8Stream stream(path, L"w+", CUtf8Stream::kOwnerOnly);
  if (!stream.IsOpen()) return std::wstring();
  {
    CXmlWriter xml(stream, false, false);
    xml.StartElement(L"files", true);
    for (const FolderBrowser::FileInfo& entry : entries) {
      xml.StartElement(L"file", false);
      xml.WriteAttribute(L"timestamp", entry.writeTime);
      xml.WriteAttribute(L"size", static_cast<int64_t>(entry.size));
      xml.WriteAttribute(L"name", entry.GetName());
      xml.CloseStartTag();
      xml.EndElement();
    }
    xml.EndElement();
  }
  stream.Close();
  return path;
}

std::wstring CSupportServices::WriteConfigurationArchive(const std::wstring& folder) {
  if (folder.empty()) return std::wstring();
  // The folder is listed, and its files read, as reached from its drive's root without following a
  // link: whoever may rename the folder could put a link to another folder in its place.
  std::list<FolderBrowser::FileInfo> entries;
  if (!FolderBrowser::ListEntriesBelow(folder, folder + L"\\*", entries) && GetLastError() == ERROR_ACCESS_DENIED) {
    SupportLog().Error(L"Not archived, the folder is a link or lies behind one: " + folder);
    return std::wstring();
  }
  const std::wstring path = MakeTempFileName(L"allfiles", L"zip");
  ZipArchiveW zip(path);
  for (const FolderBrowser::FileInfo& entry : entries) {
    if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) || IsOlderSettingsFile(entry.GetName())) continue;
    // The archive holds the folder's own files: a link could lead to anybody's.
    if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      SupportLog().Error(L"Not archived, a link: " + folder + L"\\" + entry.GetName());
      continue;
    }
    zip.AddFiles(folder + L"\\" + entry.GetName());
  }
  // Written in the data folder, which lies in the configuration folder: reached without following a
  // link on the way, as the listing is.
  const DWORD written = zip.Compress();
  if (written == ERROR_ACCESS_DENIED)
    SupportLog().Error(L"Not archived, the archive's folder is a link or lies behind one: " + GetParentFolder(path));
  return written == ERROR_SUCCESS ? path : std::wstring();
}

std::wstring CSupportServices::WritePluginArchive() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return std::wstring();
  std::wstring folder(buffer, length);
  if (folder.back() != L'\\') folder += L'\\';
  const std::wstring path = MakeTempFileName(L"plugin", L"zip");
  ZipArchiveW zip(path);
  zip.AddFiles(folder + L"Ledgerwick*.*");
  return zip.Compress() == ERROR_SUCCESS ? path : std::wstring();
}
