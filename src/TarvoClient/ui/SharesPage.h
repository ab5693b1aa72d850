// CSharesPage is the settings page "Backups": one row per folder the user backs up, with its name, its
// path and how much of it the server stores. Folders are added through the folder picker or by dropping
// them from the file manager onto the list (refused storage is reported, files are ignored), removed
// after one question for all selected rows, opened in the file manager, and managed in the backup
// selection dialog. Every change goes into the sheet's working copy of the backup configuration; the
// storage figures are read from the client engine's own configuration, which the server keeps current.
//
//   CSharesPage shares;
//   CSettingsSheet sheet(productName, frame, targets, {&shares, ...});
//
// ChooserHelper is the folder policy of the backups: network, optical and removable storage each by its
// feature switch ('n', 'r', 'x'). UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/FileDropListCtrl.h"
#include "ui/FolderChooser.h"
#include "ui/SettingsSheet.h"
#include "win_resource.h"

constexpr int IDC_SHARES_LIST = 1008;
constexpr int IDC_SHARES_ADD = 1065;
constexpr int IDC_SHARES_REMOVE = 1066;
constexpr int IDC_SHARES_MANAGE = 1306;
// The context menu's Remove and the list's Explore (a double click).
constexpr UINT ID_SHARES_REMOVE = 306;
constexpr UINT ID_SHARES_EXPLORE = 308;
// Posted at every activation: opens the backup selection dialog when it was asked for.
constexpr UINT WM_SHARES_AUTO_MANAGE = 32769;

class ChooserHelper : public IFolderChooserCallback {
 public:
  bool AllowNetworkFolders() override;
  bool AllowOpticalFolders() override;
  bool AllowRemovableFolders() override;
  bool IsFolderAllowed(const std::wstring&) override { return true; }
};

// The share of a folder the server stores, in whole percent: 100 for a total of 0, else at most 99.
int ComputeBackedUpPercent(int64_t stored, int64_t total);

// Releases every included folder the backups' folder policy refuses (roots refused too) and appends its
// path; true when any was released.
bool RemoveUnacceptableFolders(CTarvoBackupConfiguration& configuration, std::vector<std::wstring>& removed);

class CSharesPage : public CSettingsPage, public CCallStub {
 public:
  CSharesPage();
  ~CSharesPage() override;

  int GetTemplateId() override { return kSharesPageId; }
  std::wstring GetStringSection() override { return L"ui.dialog.shares"; }
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // The next activation opens the backup selection dialog.
  void RequestBackupDialog() { m_openBackupDialog = true; }
  // A dropped folder: included when the folder policy takes it (roots refused), else reported.
  int OnFileDropped(CFileDropListCtrl* list, const std::wstring& path, int kind) override;

  void FillFolderList();
  std::wstring GetFolderStatusText(const std::wstring& path);
  void UpdateRemoveButton();
  CFileDropListCtrl& List() { return m_list; }

 protected:
  // The backup selection dialog on the sheet's copy; its result.
  virtual INT_PTR RunBackupDialog();

 private:
  void OnManageBackups();
  void OnAdd();
  void OnRemove();
  void OnExplore();
  void OnAutoManage();
  void ShowContextMenu(POINT screen);

  static ChooserHelper s_chooserHelper;
  std::unique_ptr<platform::ResourceTableRegistration> m_template;
  CFileDropListCtrl m_list;
  bool m_openBackupDialog = false;
};
