/*
 * Runs the settings sheet as a modal dialog over the client engine's live objects and reports
 * whether a reconnect is needed. RunSettingsSheet creates the pages, then the sheet, then the
 * frame's link, because each borrows from the one before. While the dialog is open, the frame can
 * end it through that link.
 */
#include "app/SettingsHost.h"

#include "app/InstallHelperScript.h"
#include "app/SystemServices.h"
#include "config/ClientConfiguration.h"
#include "frame/MainFrame.h"
#include "protocol/network/NetworkConfiguration.h"
#include "synchost/ProjectSyncClient.h"
#include "ui/AdaptersPanelNew.h"
#include "ui/DebugPanel.h"
#include "ui/SharesPage.h"
#include "ui/UIStrings.h"
#include "ui/sync/ProjectSettings.h"

namespace {

// The open sheet as the frame sees it.
class CFrameSheetLink : public IFrameSheet {
 public:
  explicit CFrameSheetLink(CSettingsSheet& sheet) : m_sheet(sheet) {}
  bool HasWindow() const override { return m_sheet.GetSafeHwnd() != nullptr; }
  // Makes DoModal in RunSettingsSheet return the given result; without a window nothing happens.
  void EndSheet(int result) override {
    if (HWND window = m_sheet.GetSafeHwnd()) ::EndDialog(window, result);
  }

 private:
  CSettingsSheet& m_sheet;
};

}  // namespace

// The pages of the program, one line each; the sheet orders them and shows those that apply.
CProgramSettingsPages::CProgramSettingsPages() {
  m_pages.push_back(std::make_unique<CSharesPage>());
  m_pages.push_back(std::make_unique<CProjectSettings>(RunOfficePluginInstall));
  m_pages.push_back(std::make_unique<CAdaptersPanelNew>());
  m_pages.push_back(std::make_unique<CDebugPanel>(RunOfficePluginUninstall));
}

CProgramSettingsPages::~CProgramSettingsPages() = default;

// The pointers are borrowed and hold only as long as this object lives.
SettingsPageList CProgramSettingsPages::List() const {
  SettingsPageList pages;
  for (const auto& page : m_pages) pages.push_back(page.get());
  return pages;
}

SSettingsTargets ClientSettingsTargets() {
  SSettingsTargets targets;
  targets.settings = g_ClientSettings();
  targets.backup = g_ClientBackupConfiguration();
  targets.network = g_ClientNetworkConfiguration();
  targets.scoreboard = g_ClientEngineScoreboard();
  // Looks the sync client up at the time of the call, as there may be none.
  targets.commitKnownProjects = [] {
    if (CProjectSyncClient* sync = g_pProjectSyncClient()) sync->CommitKnownProjects();
  };
  return targets;
}

bool RunSettingsSheet(CMainFrame* frame, int page, bool topmost) {
  CSettingsSheet::SetStartPage(page);
  CProgramSettingsPages pages;
  CSettingsSheet sheet(GetLongProductName(), frame ? frame->GetSafeHwnd() : nullptr, ClientSettingsTargets(), pages.List());
  sheet.m_bTopmost = topmost;
  if (frame) frame->SetSettingsSheet(std::make_unique<CFrameSheetLink>(sheet));
  const INT_PTR result = sheet.DoModal();
  // The link refers to the local sheet, so the frame must drop it before this function returns.
  if (frame) frame->SetSettingsSheet(nullptr);
  // Closing with anything but IDOK gives false, even if a changed setting asked for a reconnect.
  return result == IDOK && sheet.m_bReconnectNeeded;
}
