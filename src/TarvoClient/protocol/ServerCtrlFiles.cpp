// The session controller's streaming of a file body behind its packet.
#include <algorithm>
#include <vector>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LongPath.h"
#include "protocol/ServerCtrl.h"
#include "windows.h"

namespace {

// The largest block read and written at a time.
constexpr uint64_t kFileBlockBytes = 102400;
// How often a long send is logged as going on.
constexpr DWORD kProgressSeconds = 60;
constexpr uint64_t kMaxDword = 0xFFFFFFFFu;

DWORD NowSeconds() { return GetTickCount() / 1000; }

}  // namespace

bool ServerCtrl::SendFileBody(const std::wstring& fileName, std::wstring& errorText, uint64_t& bytesSent,
                              uint64_t startOffset) {
  FolderBrowser::FileInfo info;
  if (!FolderBrowser::GetFileInfo(info, fileName)) return false;
  bytesSent = 0;
  HANDLE file = OpenFileForRead(fileName, 0);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return false;
  if (startOffset > 0) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(startOffset);
    SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
  }
  Check(startOffset < kMaxDword, "startOffset < MAXDWORD", __LINE__, "ServerCtrlFiles");
  Check(info.size < kMaxDword, "FileSize < MAXDWORD", __LINE__, "ServerCtrlFiles");

  // 64-bit, so that neither a large file nor an offset past a file that shrank wraps around.
  uint64_t remaining = info.size > startOffset ? info.size - startOffset : 0;
  const bool pastTheEnd = startOffset > info.size;
  std::vector<char> buffer(static_cast<size_t>(std::min(std::max<uint64_t>(remaining, 1), kFileBlockBytes)));
  const DWORD started = NowSeconds();
  DWORD lastProgress = started;
  auto connected = [&] { return m_connection && m_connection->IsConnected(); };
  bool readEnded = pastTheEnd;
  unsigned blocks = 0;
  while (!readEnded && connected() && IsRunning() && remaining > 0) {
    DWORD read = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<uint64_t>(remaining, buffer.size()));
    // A failed read, or one that gives nothing (the file became shorter), would repeat without end.
    if (!ReadFile(file, buffer.data(), wanted, &read, nullptr) || read == 0) {
      readEnded = true;
      break;
    }
    bytesSent += read;
    if (!m_connection->SendBytes(buffer.data(), read)) {
      errorText = L"Socket error while sending file";
      ResetConnection(errorText);
      break;
    }
    remaining -= read;
    if (NowSeconds() - lastProgress > kProgressSeconds) {
      LogClient("Com").Trace(L"...still sending file \"" + fileName + L"\" (" +
                             std::to_wstring(NowSeconds() - started) + L" secs)");
      lastProgress = NowSeconds();
    }
    if (++blocks % 2 == 1) Sleep(0);
  }
  CloseHandle(file);

  if (remaining != 0 || pastTheEnd) {
    if (errorText.empty()) {
      errorText = L"Send file interrupted! connected=" + std::wstring(connected() ? L"1" : L"0") +
                  L" Running=" + (IsRunning() ? L"1" : L"0");
      m_log.Exception(errorText);
    }
    return false;
  }
  LogClient("Com").Trace(L"Done sending file \"" + fileName + L"\" [" + std::to_wstring(NowSeconds() - started) +
                         L" sec(s)]");
  return true;
}
