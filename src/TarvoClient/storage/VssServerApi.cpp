/*
 * Talks to the shadow-copy service over two pipes: requests go out through the service's pipe, and
 * notifications come back on a pipe named after this client's id. Start opens the own pipe, asks
 * for a snapshot and waits; HandlePipeMessage, run by the listener, stores the snapshot's root and
 * wakes it. The root, the running flag, the unknown-volume flag and the client id are shared
 * between these threads under one lock.
 */
#include "VssServerApi.h"

#include <atomic>
#include <cstdint>
#include <ctime>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "config/TarvoClientSettings.h"
#include "pipes/NamedPipe.h"
#include "win_error.h"
#include "win_sync.h"

namespace {

constexpr DWORD kRequestWaitMs = 5000;
constexpr DWORD kStartAnswerWaitMs = 120000;

// The time in whole seconds as a signed 32-bit number, "-", and the count of clients made so far.
std::wstring MakeClientId() {
  // The counter separates clients made within the same second, for example 1700000000-1 and
  // 1700000000-2; it is atomic because clients may be made on several threads.
  static std::atomic<unsigned> made{0};
  int32_t seconds = static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
  return std::to_wstring(seconds) + L"-" + std::to_wstring(++made);
}

}  // namespace

std::wstring GetShadowCopyServicePipeName() { return L"Tarvo$Umbrahost"; }

// The pipe name is a copy of the client id, so it stays valid when an unknown-volume notification
// clears the id.
CVssServerApi::CVssServerApi(const std::wstring& servicePipeName)
    : m_servicePipeName(servicePipeName), m_clientId(MakeClientId()), m_pipeName(m_clientId) {}

CVssServerApi::~CVssServerApi() {
  // The listener calls HandlePipeMessage: it must end while this object is whole.
  CNamedPipeServer::Stop();
}

bool CVssServerApi::Start(const std::wstring& volumeRoot) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  SendRequest(L"Init", settings ? settings->GetConfigFolder() : std::wstring());
  {
    CSLockGuard guard(m_lock);
    Check(!m_Running, "!m_Running", __LINE__, "VssServerApi");
  }
  m_volume = volumeRoot;
  // Without our pipe the service's answer (and with it the snapshot's root) would go to nobody, or to
  // whoever holds the name: no snapshot is asked for then.
  if (m_cancelled.IsSet() || !CNamedPipeServer::Start(m_pipeName, this)) return false;
  if (!SendRequest(L"Start", volumeRoot)) {
    CSLockGuard guard(m_lock);
    m_Running = false;
    return false;
  }
  HANDLE handles[3] = {g_ShutdownEvent, m_notification.GetHandle(), m_cancelled.GetHandle()};
  DWORD woken = WaitForMultipleObjects(3, handles, FALSE, kStartAnswerWaitMs);
  // True means that shutdown or a notification ended the wait, not that a snapshot exists;
  // GetRootPath tells that. Cancelling or two minutes without an answer give false.
  return woken == WAIT_OBJECT_0 || woken == WAIT_OBJECT_0 + 1;
}

void CVssServerApi::Cancel() { m_cancelled.Set(); }

void CVssServerApi::Stop() {
  // The listener ends first, so that a late OK cannot set the running flag again after it is
  // cleared below.
  CNamedPipeServer::Stop();
  std::wstring root;
  {
    CSLockGuard guard(m_lock);
    root = m_rootPath;
    m_Running = false;
  }
  // Sent after the lock is released, because SendRequest takes it again to read the client id.
  SendRequest(L"Stop", root);
}

void CVssServerApi::Shutdown() { SendRequest(L"Shutdown", std::wstring()); }

// Reports what is known so far. The service's verdict arrives later as a notification, so a volume
// it no longer knows shows up in a following call.
bool CVssServerApi::Verify() {
  std::wstring root;
  {
    CSLockGuard guard(m_lock);
    if (m_unknownVolume) return false;
    root = m_rootPath;
  }
  if (root.empty()) return true;
  SendRequest(L"Verify", root);
  return true;
}

bool CVssServerApi::GetRootPath(std::wstring& rootPath) {
  CSLockGuard guard(m_lock);
  if (!m_Running) return false;
  rootPath = m_rootPath;
  Check(rootPath.length() > 0, "rootPath.length()>0", __LINE__, "VssServerApi");
  return true;
}

bool CVssServerApi::IsUnknownVolume() {
  CSLockGuard guard(m_lock);
  return m_unknownVolume;
}

std::wstring CVssServerApi::GetClientId() {
  CSLockGuard guard(m_lock);
  return m_clientId;
}

bool CVssServerApi::SendRequest(const std::wstring& command, const std::wstring& argument) {
  std::wstring text = GetClientId() + L"|" + command;
  if (!argument.empty()) text += L"|" + argument;
  LogClient log("VSS");
  log.Info(L"Sending VSS Request: " + text);
  std::string reply;
  // The direct reply is not evaluated; success means the request went through, while results come
  // as notifications.
  if (CNamedPipe(m_servicePipeName, nullptr).Send(_W2S(text), reply, kRequestWaitMs) != CNamedPipe::kOk) {
    log.LastError(L"CVssServerApi::SendRequest");
    return false;
  }
  return true;
}

void CVssServerApi::HandlePipeMessage(const std::string& text) {
  LogClient("VSS").Info(L"VSS Notification: " + _S2W(text));
  size_t bar = text.find('|');
  // Splits at the first bar. Without one, the whole text is the event and the argument is empty.
  std::wstring event = _S2W(text.substr(0, bar));
  std::wstring argument = bar == std::string::npos ? std::wstring() : _S2W(text.substr(bar + 1));
  {
    CSLockGuard guard(m_lock);
    if (event == L"OK") {
      m_rootPath = argument;
      m_Running = true;
    } else if (event == L"VOLUME_VERIFIED") {
      m_unknownVolume = false;
    } else if (event == L"UNKNOWN_VOLUME") {
      m_rootPath.clear();
      m_clientId.clear();
      m_unknownVolume = true;
    }
  }
  // Set after the state is stored, so that the woken Start finds it complete. Any notification
  // sets it, even an event not handled above.
  m_notification.Set();
}

void ShutdownShadowCopyService() {
  // This client never opens its own pipe; it exists just to send the one request.
  CVssServerApi client(GetShadowCopyServicePipeName());
  client.Shutdown();
}
