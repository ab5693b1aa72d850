#include "app/PlaceholderEngines.h"

#include <atomic>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "protocol/TarvoMessage.h"

namespace {

std::atomic<CCommunicationsThread*> s_commThread{nullptr};

void LogCommThread(const wchar_t* operation) {
  if (s_commThread.load()) LogClient("PHE").Info(std::wstring(L"CCommunicationsThread: ") + operation);
}

}  // namespace

void CPlaceholderEngine::LogAction(const std::wstring& text) { LogClient("PHE").Info(GetName() + L": " + text); }

void ShareStorage::RescanAll(bool flag) { LogAction(std::wstring(L"RescanAll ") + (flag ? L"true" : L"false")); }

void ShareStorage::RequestSendShareInfo(bool flag) {
  LogAction(std::wstring(L"RequestSendShareInfo ") + (flag ? L"true" : L"false"));
}

void CProjectSyncService::UnlockFile(const std::wstring& file, bool silent) {
  LogAction(L"UnlockFile " + file + (silent ? L" silent" : L""));
}

CCommunicationsThread::CCommunicationsThread(CServiceEngineBase* owner)
    : CPlaceholderEngine(owner, L"CCommunicationsThread") {
  CCommunicationsThread* previous = s_commThread.exchange(this);
  Check(previous == nullptr, "m_pSingleton == NULL", __LINE__, "PlaceholderEngines");
}

CCommunicationsThread::~CCommunicationsThread() {
  CCommunicationsThread* self = this;
  s_commThread.compare_exchange_strong(self, nullptr);
}

void CCommunicationsThread::StartCommThread() { LogCommThread(L"StartCommThread"); }
void CCommunicationsThread::ReconnectCommThread() { LogCommThread(L"ReconnectCommThread"); }
void CCommunicationsThread::StopCommThread() { LogCommThread(L"StopCommThread"); }
void CCommunicationsThread::RequestStop() { LogCommThread(L"RequestStop"); }
bool CCommunicationsThread::IsCommRunning() { return false; }

bool CCommunicationsThread::SendMessage(CTarvoMessage& message) {
  LogCommThread((L"SendMessage refused, not logged in: type " + std::to_wstring(message.GetType())).c_str());
  return false;
}
