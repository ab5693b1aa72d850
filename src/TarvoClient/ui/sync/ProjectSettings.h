// CProjectSettings is the "Projects" page of the settings sheet: how new server projects are synced,
// whether Explorer hides the in-sync overlay, Office locking (with the add-in's installation when it is
// missing), and the list of synced projects. The options move between the controls and the sheet's
// working copy when the page is shown and left; the projects the user marks to stop syncing ("Unsync
// Projects") or picks in the add-project dialog ("Sync Projects...") are collected on the page and
// reach the service only after the sheet's OK, as one subscription request of the project-sync client.
//
//   CProjectSettings projects;                    // one per opening of the sheet
//   SettingsPageList pages{&projects};
//   CSettingsSheet(productName, frame, targets, pages).DoModal();
//
// The project list is asked for once, when the page's window is made (all projects while the agent is
// online, else the subscribed ones), and its answer comes as a posted message. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "synchost/SyncProjectList.h"
#include "ui/SReportCtrl.h"
#include "ui/SettingsSheet.h"

constexpr int IDC_PROJECTS_GROUP = 1149;
constexpr int IDC_PROJECTS_AUTO_SYNC = 1416;
constexpr int IDC_PROJECTS_ASK = 1415;
constexpr int IDC_PROJECTS_MANUAL = 1412;
constexpr int IDC_PROJECTS_NO_DELETE_WARNING = 1021;
constexpr int IDC_PROJECTS_HIDE_GREEN = 1017;
constexpr int IDC_PROJECTS_OFFICE_LOCKING = 1454;
constexpr int IDC_PROJECTS_AUTO_LOCK = 1016;
constexpr int IDC_PROJECTS_INSTALL_OFFICE = 1065;
constexpr int IDC_PROJECTS_LIST = 1414;
constexpr int IDC_PROJECTS_OPEN_FOLDER = 1419;
constexpr int IDC_PROJECTS_SYNC = 1070;
constexpr int IDC_PROJECTS_UNSYNC = 1413;
// Posted to the page when its project list stored an answer.
constexpr UINT WM_PROJECTS_REFRESH = 1357;
// The answer to the page's list request (CWindowsNotification's message).
constexpr UINT WM_PROJECT_LIST_READY = CWindowsNotification::kMessage;

class CProjectSettings : public CSettingsPage {
 public:
  // The page's project list: every stored answer is posted to the page as WM_PROJECTS_REFRESH.
  class TheProjects : public CClientSyncProjectList {
   public:
    void OnProjectListChanged(bool result) override;
    HWND m_hPage = nullptr;
  };

  class CActiveProjectListCtrl : public CSReportCtrl {
   public:
    CActiveProjectListCtrl() : CSReportCtrl(L"ui.dialog.projects") {}
    void SetupReport() override;
    // One row per shown project: a subscribed one not marked to stop, or a picked one. The rows shown;
    // notShown counts the others.
    int FillProjects(CSyncProjectList& projects, const std::set<std::wstring>& subscribe,
                     const std::set<std::wstring>& unsubscribe, int& notShown);
  };

  // installOfficeAddin runs the add-in's installation elevated and waits for its end (the program's
  // install helper; none: the page installs nothing).
  explicit CProjectSettings(std::function<void()> installOfficeAddin = {});
  int GetTemplateId() override { return kProjectsPageId; }
  std::wstring GetStringSection() override { return L"ui.dialog.projects"; }
  // After the sheet's OK: the picked and the dropped projects go to the service in one request, then
  // every project counts as known.
  void SaveSettings() override;
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // Checks the room the pending sets need on the projects drive (dropping the picks when it is too
  // little), then rebuilds the list and its buttons.
  void RefreshList();
  // The Office options as the machine and the account allow them.
  void UpdateOfficeControls();

  CActiveProjectListCtrl& Report() { return m_ProjectList; }
  const std::set<std::wstring>& PendingSubscribe() const { return m_PendingSubscribe; }
  const std::set<std::wstring>& PendingUnsubscribe() const { return m_PendingUnsubscribe; }

 protected:
  // What the page asks of the machine and the agent.
  virtual bool IsOnline();
  // The .NET Framework 4 client profile is there and the account has the locking feature.
  virtual bool OfficeLockingAllowed();
  // Office's generation (6 to 9: Office 2007 and later).
  virtual int GetOfficeGeneration();
  virtual bool IsOfficeAddinRegistered();
  // Runs the add-in's installation elevated and waits for its end.
  virtual void InstallOfficeAddin();
  virtual void ExploreFolder(const std::wstring& folder);
  // The add-project dialog over the page's list and pending sets; its result.
  virtual INT_PTR PickProjects();

  TheProjects m_Projects;
  std::set<std::wstring> m_PendingUnsubscribe;
  std::set<std::wstring> m_PendingSubscribe;

 private:
  void OnSyncProjects();
  void OnUnsyncProjects();
  void OnOpenWorkplaceFolder();
  void OnInstallOfficeSupport();
  void LoadOptions();
  void StoreOptions();

  CActiveProjectListCtrl m_ProjectList;
  std::function<void()> m_installOfficeAddin;
  bool m_bOnline = false;
};
