/*
 * Prints a document in two stages joined by the request's message id. OnPrintRequest checks the
 * setting and the name, stores the payload under the id and has the inbox download the file; the
 * inbox's callback later takes the payload back out, prints and answers. The payload has to be
 * stored before the transfer begins, since the callback may come on another thread. The server
 * gets its answer from whichever stage ends the request: the first when it refuses, otherwise a
 * callback.
 */
#include "services/PrintServices.h"

#include <cwctype>
#include <vector>

#include "Core/ConfigurationReach.h"
#include "Core/FileTools.h"
#include "Core/LongPath.h"
#include "Core/ParameterList.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "config/ClientConfiguration.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

namespace {

// The document types the server may have printed: those the print spooler prints as they are.
const wchar_t* const kPrintableTypes[] = {L".pdf", L".ps", L".txt", L".text", L".jpg", L".jpeg",
                                          L".png", L".gif", L".tif", L".tiff", L".bmp"};

// How long the reader may take to print a PDF and end before its file is deleted regardless.
constexpr DWORD kReaderMilliseconds = 120000;

std::wstring Lower(std::wstring text) {
  for (wchar_t& ch : text) ch = static_cast<wchar_t>(std::towlower(ch));
  return text;
}

// The default value of the key, opened for reading only; empty when the key or value is missing.
std::wstring ReadDefaultValue(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"";
  std::vector<wchar_t> buffer(1024, 0);
  DWORD type = 0;
  // The query is told of 1023 characters, 2046 bytes, so the last of the 1024 zeros stays in place
  // and ends the text even when the stored value has no terminator. A longer value fails the query
  // and reads as missing.
  DWORD size = static_cast<DWORD>((buffer.size() - 1) * sizeof(WCHAR));
  const LSTATUS status =
      RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return L"";
  return std::wstring(buffer.data());
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring SystemMessage(DWORD code) {
  std::wstring text = FormatSystemMessage(code);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return text;
}

}  // namespace

CPrintServices::CPrintServices(IProtocolDispatcherInterfaceCallback* dispatcher) : CProtocolHandlerBase(dispatcher) {}

CPrintServices::~CPrintServices() {
  // A print step that is running finishes before the family goes.
  CSLockGuard busy(m_printLock);
}

void CPrintServices::RegisterHandlers() { GetDispatcher()->RegisterHandler(srv_req_print_file, &m_print); }

// A second request with the same id replaces the payload stored for the first.
void CPrintServices::RememberRequest(int32_t messageId, const std::wstring& payload) {
  CSLockGuard guard(this);
  m_requests[messageId] = payload;
}

// Finds and erases under one lock, so a payload is handed out once. A later call with the same id
// gets an empty text, which PrintDownloadedFile then refuses for want of a name.
std::wstring CPrintServices::TakeRequest(int32_t messageId) {
  CSLockGuard guard(this);
  auto it = m_requests.find(messageId);
  if (it == m_requests.end()) return L"";
  std::wstring payload = std::move(it->second);
  m_requests.erase(it);
  return payload;
}

std::wstring CPrintServices::PrintableName(const std::wstring& filename) {
  const size_t slash = filename.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? filename : filename.substr(slash + 1);
  // Windows drops a trailing dot or blank, so such a name would be stored as another than the one
  // checked.
  if (name.empty() || name == L"." || name == L".." || name.back() == L'.' || name.back() == L' ') return L"";
  for (wchar_t ch : name)
    if (ch < 32 || std::wstring(L":*?\"<>|").find(ch) != std::wstring::npos) return L"";
  // The last dot decides: "a.pdf.exe" has the type ".exe" and is refused, while "Report.PDF" is
  // compared as ".pdf" and returned in its own spelling. Without a dot, or with only a leading one
  // as in ".pdf", there is no type to judge.
  const size_t dot = name.find_last_of(L'.');
  if (dot == std::wstring::npos || dot == 0) return L"";
  const std::wstring type = Lower(name.substr(dot));
  for (const wchar_t* allowed : kPrintableTypes)
    if (type == allowed) return name;
  return L"";
}

bool CPrintServices::OnPrintRequest(CTarvoMessage& message) {
  const int32_t messageId = message.GetMessageId();
  CClientConfiguration* settings = g_ServiceSettings();
  if (settings == nullptr || !settings->IsPrintingAllowed()) return SendError(L"Printing Disabled.", messageId);
  const std::wstring payload = message.GetPayloadText();
  const CParameterList parameters(payload);
  const std::wstring filename = parameters.GetString(L"filename");
  if (PrintableName(filename).empty()) {
    GetLog().Error(L"Print refused: the document type of \"" + filename + L"\" is not printed");
    return SendError(L"Print Failed;document type not allowed", messageId);
  }
  RememberRequest(messageId, payload);

  FileInboxRequest request;
  request.contextId = messageId;
  request.fileId = static_cast<int64_t>(parameters.GetInt(L"file-id"));
  request.historyKey = filename;
  request.pNotification = this;
  IFileInbox* inbox = GetFileInbox(GetService(L"fileInbox"));
  if (inbox == nullptr || !inbox->BeginFileTransfer(request)) {
    TakeRequest(messageId);
    return SendError(L"Print Failed;download refused", messageId);
  }
  return true;  // answered when the download has ended
}

void CPrintServices::OnFileTransferFailed(CFileInboxTransfer& transfer, uint64_t, bool* keepFile) {
  *keepFile = false;
  const int32_t messageId = static_cast<int32_t>(transfer.m_Request.contextId);
  TakeRequest(messageId);
  SendError(L"Print Failed;download failed", messageId);
}

void CPrintServices::OnFileTransferComplete(CFileInboxTransfer& transfer, bool* keepFile) {
  *keepFile = false;
  PrintDownloadedFile(static_cast<int32_t>(transfer.m_Request.contextId), transfer.m_Request.targetPath);
}

void CPrintServices::PrintDownloadedFile(int32_t messageId, const std::wstring& downloaded) {
  // One document prints at a time. The family's lock is held only inside TakeRequest, so new
  // requests can be stored meanwhile.
  CSLockGuard busy(m_printLock);
  const CParameterList parameters(TakeRequest(messageId));
  const std::wstring filename = parameters.GetString(L"filename");
  const std::wstring name = PrintableName(filename);
  if (name.empty()) {
    // No remembered request (or a name that was never accepted): nothing to print; the inbox deletes
    // the download.
    SendError(L"Print Failed", messageId);
    return;
  }
  // The document's own folder beside the download: a name of the server's never replaces a file there.
  const CSplitPath split(downloaded);
  const std::wstring folder = MakeTempFileNameIn(RemoveTrailingBackslash(split.GetDirectory(true)), L"print", L"d");
  std::wstring destination = folder + L"\\" + name;
  // Both lie in the agent's data folder: made and moved without going through a link.
  bool made = CreateOwnerOnlyFolder(folder);
  if (!made || !MoveOwnerOnlyFile(downloaded, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    GetLog().Error(L"MoveFileEx failed with error " + std::to_wstring(error) + L": " + SystemMessage(error));
  }

  // Tested after the move, so a process without the client role still reaches the cleanup below.
  if (!g_IsClient()) {
    SendError(L"Printing disabled in service", messageId);
  } else if (PrintWithShell(destination) || PrintWithAcrobat(destination)) {
    if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
      scoreboard->NotifyPrintComplete(filename, parameters.GetString(L"from_user"));
    SendOk(messageId, L"");
    GetLog().Info(L"Print completed: " + destination);
  } else {
    SendError(L"Print Failed", messageId);
  }
  // The spooler and the reader have their copies: the printed file and its folder go.
  DeleteOwnerOnlyFile(destination);
  // Removed after the file in it, and only if this call made it.
  if (made) RemoveDirectoryBelowLong(std::wstring(), folder);
}

// ShellExecuteW returns a number dressed as a handle: up to 32 is an error, such as 2 for a
// missing file or 31 for a type with no associated program. False lets PrintDownloadedFile go on
// to the reader.
bool CPrintServices::PrintWithShell(const std::wstring& path) {
  const INT_PTR result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"print", path.c_str(), L"", L".", SW_MINIMIZE));
  return result > 32;
}

std::wstring CPrintServices::FindAcrobatReader() {
  std::wstring reader = ReadDefaultValue(HKEY_LOCAL_MACHINE, L"Software\\Adobe\\Acrobat\\Exe");
  if (!reader.empty() && IsFile(reader)) return reader;
  for (int version = 8; version >= 4; --version) {
    const std::wstring folder = ReadDefaultValue(
        HKEY_CURRENT_USER, L"Software\\Adobe\\Acrobat Reader\\" + std::to_wstring(version) + L".0\\InstallPath");
    reader = folder + L"\\AcroRd32.exe";
    if (!folder.empty() && IsFile(reader)) return reader;
  }
  // No candidate was a file: this is the one for version 4, only "\AcroRd32.exe" if that key is
  // missing, so the caller tests it with IsFile again.
  return reader;
}

bool CPrintServices::PrintWithAcrobat(const std::wstring& path) {
  const std::wstring reader = FindAcrobatReader();
  if (reader.empty() || !IsFile(reader) || Lower(CSplitPath(path).GetExtension()) != L".pdf") return false;
  // The quotes keep a path with blanks one argument. A quote within the path would end it early;
  // PrintableName refuses a name that has one.
  const std::wstring arguments = L"/p /h \"" + path + L"\"";
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // SEE_MASK_NOCLOSEPROCESS asks for the process handle that the wait below needs, and leaves
  // closing it to this function.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = reader.c_str();
  info.lpParameters = arguments.c_str();
  info.nShow = SW_MINIMIZE;
  if (!ShellExecuteExW(&info)) {
    const int instance = static_cast<int>(reinterpret_cast<INT_PTR>(info.hInstApp));
    GetLog().Log(L"PRN", 1, L"ShellExecute failed with error " + std::to_wstring(instance) + L": " +
                                SystemMessage(static_cast<DWORD>(instance)));
    return false;
  }
  // The start can succeed without giving a process handle; then there is nothing to wait for. The
  // print lock is held during the wait, so another print or the destructor can be delayed by the
  // full two minutes.
  if (info.hProcess != nullptr) {
    WaitForSingleObject(info.hProcess, kReaderMilliseconds);
    CloseHandle(info.hProcess);
  }
  return true;
}
