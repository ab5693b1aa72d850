#include "config/DesktopIntegrationServices.h"

#include <atomic>

#include "Core/CSLockable.h"
#include "Core/StringUtil.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "scoreboard/TarvoScoreboard.h"

namespace {

// The refresh and the calls in progress on it: SetDesktopStatusRefresh waits for them, so an engine
// that takes its refresh away is not called afterwards.
CSLockable& RefreshLock() {
  static CSLockable lock;
  return lock;
}
IDesktopStatusRefresh* g_refresh = nullptr;  // under RefreshLock

bool DesktopIntegrationOff() {
  CBrandLoader* brand = Brand();
  return brand && brand->HasFeature(featureDisableDesktopIntegration);
}

}  // namespace

void PostShellChangeNotify(int32_t eventId, uint32_t flags, const std::wstring& path) {
  // Where the service role runs in another process, the user interface's own scoreboard takes the
  // request: the main window passes it to the shell all the same.
  CTarvoScoreboard* board = g_ServiceScoreboard();
  if (!board) board = g_ClientEngineScoreboard();
  if (board) board->RequestShellChangeNotify(eventId, flags, path);
}

IDesktopStatusRefresh* SetDesktopStatusRefresh(IDesktopStatusRefresh* refresh) {
  CSLockGuard guard(RefreshLock());
  IDesktopStatusRefresh* previous = g_refresh;
  g_refresh = refresh;
  return previous;
}

void RequestDesktopStatusRefresh(const std::wstring& path) {
  if (DesktopIntegrationOff()) return;
  CSLockGuard guard(RefreshLock());
  if (g_refresh) g_refresh->RequestStatusRefresh(_W2S(path));
}

bool RequestDesktopFolderLoad(const std::wstring& folder) {
  if (DesktopIntegrationOff()) return false;
  CSLockGuard guard(RefreshLock());
  return g_refresh && g_refresh->RequestFolderLoad(_W2S(folder));
}

void NotifyShellFolderChanged(const std::wstring& path, bool recursive) {
  if (DesktopIntegrationOff()) return;
  PostShellChangeNotify(0x1000, recursive ? 0x13005 : 0x3005, path);
}

void NotifyShellItemChanged(const std::wstring& path) {
  if (DesktopIntegrationOff()) return;
  PostShellChangeNotify(0x2000, 5, path);
}

void GetProjectsFolderIniPaths(const std::wstring& folder, std::wstring& iconPath, std::wstring& iniPath) {
  iconPath = folder + L"\\ProjectIcon.ico";
  iniPath = folder + L"\\desktop.ini";
}

namespace {
std::atomic<ProjectsFolderIniWriter> g_iniWriter{nullptr};
std::atomic<OfficePluginRegisteredQuery> g_officeRegistered{nullptr};
}  // namespace

OfficePluginRegisteredQuery SetOfficePluginRegisteredQuery(OfficePluginRegisteredQuery query) {
  return g_officeRegistered.exchange(query);
}

bool QueryOfficePluginRegistered() {
  OfficePluginRegisteredQuery query = g_officeRegistered.load();
  return query && query();
}

ProjectsFolderIniWriter SetProjectsFolderIniWriter(ProjectsFolderIniWriter writer) { return g_iniWriter.exchange(writer); }

void WriteProjectsFolderIni(const std::wstring& folder, const std::wstring& iconSource) {
  if (ProjectsFolderIniWriter writer = g_iniWriter.load()) writer(folder, iconSource);
}
