// CFolderChooser decides whether a folder may be chosen: by a policy object (which folders, and which
// kinds of storage, network, optical and removable, are allowed) and, unless roots are allowed, never
// a drive or share root. CChooseDirDlg is the folder picker over the shell's folder browser whose OK
// is enabled only for folders the chooser accepts. CBackupAlertDialog lists backup folders that were
// removed because their storage is not allowed.
//
//   ChooserPolicy policy;                       // an IFolderChooserCallback
//   CFolderChooser chooser(&policy);
//   if (chooser.PickFolder(parent, path)) ...   // path: the chosen folder
//
// IsAcceptableFolder keeps no state and may run on any thread; the rest is UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/TarvoDialog.h"
#include "win_resource.h"

class IFolderChooserCallback {
 public:
  virtual ~IFolderChooserCallback() = default;
  virtual bool AllowNetworkFolders() = 0;
  virtual bool AllowOpticalFolders() = 0;
  virtual bool AllowRemovableFolders() = 0;
  virtual bool IsFolderAllowed(const std::wstring& path) = 0;
};

class IChooseDirCallback {
 public:
  virtual ~IChooseDirCallback() = default;
  virtual bool IsAcceptableFolder(const std::wstring& path, bool allowRoots) = 0;
};

class CFolderChooser : public IChooseDirCallback {
 public:
  explicit CFolderChooser(IFolderChooserCallback* policy) : m_policy(policy) {}
  // Without a policy every folder; else the policy's answer for the folder and its kind of storage,
  // and never a root ("", "C:", "C:\", "\\server\share") unless roots are allowed.
  bool IsAcceptableFolder(const std::wstring& path, bool allowRoots) override;
  // The folder picker starting at path; on success the chosen folder replaces it.
  bool PickFolder(HWND parent, std::wstring& path);

 private:
  IFolderChooserCallback* m_policy;  // borrowed, may be null
};

// Whether the path names a drive or share root (a trailing separator does not count).
bool IsRootFolderPath(const std::wstring& path);

class CChooseDirDlg {
 public:
  // The shell's folder browser on path, OK enabled for the folders the chooser accepts (roots refused);
  // false on cancel.
  static bool Browse(std::wstring& path, HWND parent, const std::wstring& prompt, CFolderChooser* chooser);
};

constexpr UINT IDD_BACKUP_ALERT = 374;
constexpr int IDC_BACKUP_ALERT_LIST = 1395;

class CBackupAlertDialog : public CTarvoDialog {
 public:
  CBackupAlertDialog(HWND parent, std::vector<std::wstring> folders);
  std::wstring GetStringSection() override { return L"ui.dialog.backupWarning"; }
  BOOL OnInitDialog() override;

 private:
  std::unique_ptr<platform::ResourceTableRegistration> m_template;
  std::vector<std::wstring> m_folders;
};
