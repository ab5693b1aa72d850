/*
 * Obtains a snapshot of one volume in the background and turns file paths into paths inside it.
 * StartConnect launches the thread that blocks in the client's Start; success sets the connected
 * event, and GetShadowPath then builds paths from the root the client learned and remembers the
 * files handed out. EndConnect has to run before the members go, as the thread uses them.
 */
#include "VssVolume.h"

#include <algorithm>

#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/SplitPath.h"
#include "win_file.h"
#include "win_path.h"

namespace {
constexpr DWORD kThreadStartWaitMs = 500;
}

CVssVolume::CVssVolume(const std::wstring& filePath, const std::wstring& servicePipeName)
    : m_volumeRoot(GetVolumeRoot(filePath)), m_client(servicePipeName) {}

CVssVolume::~CVssVolume() { EndConnect(); }

bool CVssVolume::ConnectThread::ThreadMain() {
  m_volume->Connect();
  return true;
}

void CVssVolume::StartConnect() {
  if (IsConnecting() || IsConnected()) return;
  m_thread.WaitStartThread(kThreadStartWaitMs);
}

void CVssVolume::Connect() {
  if (m_client.Start(m_volumeRoot)) m_connected.Set();
}

void CVssVolume::EndConnect() {
  // Start may block for up to 120 s, so it is cancelled first; otherwise StopThread would wait on
  // a thread that is still waiting for the service.
  m_client.Cancel();
  m_thread.StopThread();
}

void CVssVolume::Disconnect() {
  LogClient(L"VSS").Trace(L"VSS Disconnecting" + m_volumeRoot);
  m_client.Stop();
}

int CVssVolume::GetState() const {
  // The thread sets the connected event before it ends, so for a moment both tests hold; such a
  // volume still counts as 1.
  if (IsConnecting()) return 1;
  return IsConnected() ? 2 : 3;
}

bool CVssVolume::IsValid() { return !m_client.IsUnknownVolume() && m_client.Verify(); }

bool CVssVolume::Matches(const std::wstring& path) const {
  return path == m_volumeRoot || GetVolumeRoot(path) == m_volumeRoot;
}

bool CVssVolume::GetShadowPath(const std::wstring& filePath, std::wstring& shadowPath) {
  if (!IsConnected()) return false;
  std::wstring root;
  if (!m_client.GetRootPath(root) || root.empty()) return false;
  CSplitPath split(filePath);
  // With root R, C:\Users\a.doc becomes R\Users\a.doc: the drive is dropped.
  shadowPath = root + split.GetDirectory(false) + split.GetFileName(true);
  if (!FileExistsLong(shadowPath) || !PathFileExistsW(shadowPath.c_str())) return false;
  Subscribe(filePath);
  return true;
}

void CVssVolume::Subscribe(const std::wstring& filePath) {
  if (std::find(m_files.begin(), m_files.end(), filePath) == m_files.end()) m_files.push_back(filePath);
}

bool CVssVolume::Unsubscribe(const std::wstring& filePath) {
  LogClient(L"VSS").Info(L"VSS Unsbuscribe: " + filePath);
  size_t before = m_files.size();
  m_files.remove(filePath);
  return m_files.size() != before;
}

void CVssVolume::CollectFiles(std::list<std::wstring>& files) const {
  files.insert(files.end(), m_files.begin(), m_files.end());
}

void CVssVolume::Dump() const {
  LogClient log(L"CVV");
  log.Trace(L"VssVolume: " + m_volumeRoot + L" contains " + std::to_wstring(m_files.size()));
  log.Trace(L"mounts: ");
  for (const auto& file : m_files) log.Trace(L"    " + file);
}

std::wstring CVssVolume::GetVolumeRoot(const std::wstring& path) { return CSplitPath(path).GetDrive() + L"\\"; }
