/*
 * Keeps one shadow-copy connection per volume and finds it by asking each connection whether it
 * matches a file's path. A file push acquires a connection, polls its state, asks for the shadow
 * path, which subscribes the file, and releases the file after copying. A periodic pass clears up
 * whatever was not released. The list and the subscriptions share one lock that must not be taken
 * twice by the same thread.
 */
#include "VssManager.h"

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/ServiceControl.h"
#include "VssVolume.h"

namespace {
const wchar_t kVssService[] = L"VSS";
}

void StartVolumeShadowCopyService() { StartNamedService(kVssService); }

// The state of the service is sampled here, before the manager's user can start it; Maintain
// relies on it to decide whether stopping it is allowed.
CVssManager::CVssManager(IVssPushItems* pushItems, const std::wstring& servicePipeName)
    : m_vssWasRunning(IsServiceRunning(kVssService)), m_pushItems(pushItems), m_servicePipeName(servicePipeName) {}

CVssManager::~CVssManager() {
  for (CVssVolume* volume : m_volumes) delete volume;
}

int CVssManager::GetVolumeState(const std::wstring& filePath) {
  CSLockGuard guard(m_lock);
  CVssVolume* volume = Locked_Find(filePath);
  return volume ? volume->GetState() : 0;
}

void CVssManager::Acquire(const std::wstring& filePath) {
  CSLockGuard guard(m_lock);
  // A second connection for the volume would be hidden behind the first, since lookups return the
  // first match. The check after the insertion confirms that the new connection matches the path
  // it was made from.
  Check(Locked_Find(filePath) == nullptr, "Locked_Find( filename ) == NULL", __LINE__, "VssManager");
  auto* volume = new CVssVolume(filePath, m_servicePipeName);
  m_volumes.push_back(volume);
  Check(Locked_Find(filePath) != nullptr, "Locked_Find( filename ) != NULL", __LINE__, "VssManager");
  volume->StartConnect();
}

bool CVssManager::GetShadowPath(const std::wstring& filePath, std::wstring& shadowPath) {
  CSLockGuard guard(m_lock);
  CVssVolume* volume = Locked_Find(filePath);
  if (!volume) {
    Check(false, "FALSE", __LINE__, "VssManager");
    return false;
  }
  return volume->GetShadowPath(filePath, shadowPath);
}

void CVssManager::Release(const std::wstring& filePath) {
  CSLockGuard guard(m_lock);
  for (auto it = m_volumes.begin(); it != m_volumes.end(); ++it) {
    CVssVolume* volume = *it;
    if (!volume->Matches(filePath)) continue;
    // The connection goes only when this file was subscribed and was the last one. Returning at
    // once matters, as the erased iterator must not be advanced.
    if (volume->Unsubscribe(filePath) && volume->GetFileCount() == 0) {
      volume->Disconnect();
      m_volumes.erase(it);
      delete volume;
      return;
    }
  }
  Dump();
}

void CVssManager::Maintain() {
  std::list<std::wstring> before;
  {
    // The files are copied out so that the loop below runs unlocked: Release takes the lock
    // itself.
    CSLockGuard guard(m_lock);
    CollectFiles(before);
  }
  for (const auto& file : before)
    if (!m_pushItems || !m_pushItems->HasPushItem(file)) Release(file);
  if (!m_vssWasRunning) {
    std::list<std::wstring> after;
    {
      CSLockGuard guard(m_lock);
      CollectFiles(after);
    }
    // Comparing both lists limits the stop to the pass that released the last file; an idle pass
    // starts with an empty list and stops nothing.
    if (!before.empty() && after.empty()) StopNamedService(kVssService);
  }
  CSLockGuard guard(m_lock);
  for (auto it = m_volumes.begin(); it != m_volumes.end();) {
    CVssVolume* volume = *it;
    if (volume->IsConnecting() || volume->IsValid()) {
      ++it;
      continue;
    }
    volume->Disconnect();
    it = m_volumes.erase(it);
    delete volume;
  }
}

void CVssManager::ReleaseAll() {
  CSLockGuard guard(m_lock);
  // A connect still waiting for the service is woken and waited for before its client is stopped, so
  // that no thread is left using a connection that goes.
  for (CVssVolume* volume : m_volumes) volume->EndConnect();
  for (CVssVolume* volume : m_volumes) {
    volume->Disconnect();
    delete volume;
  }
  // Emptied so that the destructor does not delete the same connections again.
  m_volumes.clear();
}

CVssVolume* CVssManager::Locked_Find(const std::wstring& filePath) {
  for (CVssVolume* volume : m_volumes)
    if (volume->Matches(filePath)) return volume;
  return nullptr;
}

void CVssManager::CollectFiles(std::list<std::wstring>& files) {
  for (const CVssVolume* volume : m_volumes) volume->CollectFiles(files);
}

void CVssManager::Dump() {
  if (m_volumes.empty()) return;
  LogClient(L"CVM").Trace(L"CVSSDUMP");
  for (const CVssVolume* volume : m_volumes) volume->Dump();
}
