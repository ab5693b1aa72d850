#include "app/ApplicationMutex.h"

#include "Core/Check.h"
#include "Core/StringUtil.h"
#include "config/BrandLoader.h"
#include "config/TarvoClientSettings.h"
#include "windows.h"

namespace {

CApplicationMutex* s_pAppMutex = nullptr;
CStartupMutex* s_pStartupMutex = nullptr;

// Mutex names cannot hold "\" (it would read as a namespace) and are kept free of blanks.
std::wstring MakeSafeName(std::wstring text) {
  for (auto& c : text) {
    if (c == L'\\') c = L'$';
    else if (c == L' ') c = L'_';
  }
  return text;
}

}  // namespace

CApplicationMutex* g_AppMutex() { return s_pAppMutex; }
CStartupMutex* g_StartupMutex() { return s_pStartupMutex; }

std::wstring GetAgentStatusPath() { return TarvoClientSettings::InstanceConfigFolder() + L"\\agent-status.xml"; }

CApplicationMutex::CApplicationMutex() : m_serviceMutex(INVALID_HANDLE_VALUE), m_clientMutex(INVALID_HANDLE_VALUE) {
  s_pAppMutex = this;
}

CApplicationMutex::~CApplicationMutex() {
  Release();
  if (s_pAppMutex == this) s_pAppMutex = nullptr;
}

std::wstring CApplicationMutex::MakeMutexName(const std::wstring& kind, const std::wstring& productName,
                                              const std::wstring& configFolder) {
  return kind + MakeSafeName(MakeUpper(productName) + L"~" + configFolder + L"~");
}

std::wstring CApplicationMutex::MutexName(const wchar_t* kind) {
  CBrandLoader* brand = Brand();
  return MakeMutexName(kind, brand ? brand->GetProductName(true) : std::wstring(),
                       TarvoClientSettings::InstanceConfigFolder());
}

bool CApplicationMutex::AcquireServiceMutex() { return Acquire(MutexName(L"SERVICE"), m_serviceMutex); }
bool CApplicationMutex::AcquireClientMutex() { return Acquire(MutexName(L"CLIENT"), m_clientMutex); }
bool CApplicationMutex::IsClientRunning() { return IsHeld(MutexName(L"CLIENT"), m_clientMutex); }

bool CApplicationMutex::Acquire(const std::wstring& name, HANDLE& slot) {
  if (slot != INVALID_HANDLE_VALUE) return true;
  HANDLE hMutex = CreateMutexW(nullptr, FALSE, name.c_str());
  // The layer gives null on failure; both forms count as no mutex.
  if (hMutex == nullptr) hMutex = INVALID_HANDLE_VALUE;
  Check(hMutex != INVALID_HANDLE_VALUE, "hMutex != INVALID_HANDLE_VALUE", __LINE__, "ApplicationMutex");
  if (hMutex == INVALID_HANDLE_VALUE) return false;
  // An abandoned mutex counts as not acquired: its holder ended in the middle of something.
  if (WaitForSingleObject(hMutex, 1) == WAIT_OBJECT_0) {
    slot = hMutex;
    return true;
  }
  CloseHandle(hMutex);
  return false;
}

bool CApplicationMutex::IsHeld(const std::wstring& name, HANDLE slot) {
  if (slot != INVALID_HANDLE_VALUE) return true;
  HANDLE hMutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (hMutex == nullptr || hMutex == INVALID_HANDLE_VALUE) return false;
  DWORD result = WaitForSingleObject(hMutex, 1);
  bool acquired = result == WAIT_OBJECT_0;
  // An abandoned wait also hands ownership over, so give that back as well.
  if (acquired || result == WAIT_ABANDONED) ReleaseMutex(hMutex);
  CloseHandle(hMutex);
  return !acquired;
}

void CApplicationMutex::Release() {
  for (HANDLE* slot : {&m_clientMutex, &m_serviceMutex}) {
    if (*slot == INVALID_HANDLE_VALUE) continue;
    ReleaseMutex(*slot);
    CloseHandle(*slot);
    *slot = INVALID_HANDLE_VALUE;
  }
}

CStartupMutex::CStartupMutex() : m_mutex(INVALID_HANDLE_VALUE), m_owned(true) { s_pStartupMutex = this; }

CStartupMutex::~CStartupMutex() {
  if (m_mutex != INVALID_HANDLE_VALUE) CloseHandle(m_mutex);
  if (s_pStartupMutex == this) s_pStartupMutex = nullptr;
}

std::wstring CStartupMutex::MakeMutexName(const std::wstring& productName, const std::wstring& configFolder) {
  return MakeSafeName(productName + L"_{3BA16EFB-0F5F-4c3e-A2FC-7C77D0BB8A23}_" + configFolder);
}

bool CStartupMutex::Acquire(const std::wstring& productName, const std::wstring& configFolder) {
  // Owning it already, a second wait would only nest the ownership that one Release must undo.
  if (m_owned.IsSet()) return true;
  // An earlier failed attempt's handle is replaced, so that one handle stays open at most.
  if (m_mutex != INVALID_HANDLE_VALUE) CloseHandle(m_mutex);
  m_mutex = CreateMutexW(nullptr, FALSE, MakeMutexName(productName, configFolder).c_str());
  if (m_mutex == nullptr) m_mutex = INVALID_HANDLE_VALUE;
  if (m_mutex == INVALID_HANDLE_VALUE) return false;
  if (WaitForSingleObject(m_mutex, 100) != WAIT_OBJECT_0) return false;
  m_owned.Set();
  return true;
}

void CStartupMutex::Release() {
  if (!m_owned.IsSet()) return;
  ReleaseMutex(m_mutex);
  m_owned.Reset();
}
