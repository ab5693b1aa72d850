// CSettingsSheet is the modal "Settings" window: the settings pages that apply to this installation
// as tabs over working copies of the client engine's agent, backup and network configurations. The
// pages read and write only the copies; OK lets every page save its side effects and then applies to
// the client engine's objects what the user changed since the sheet opened (values the service
// changed meanwhile, such as the storage figures, are kept). CSettingsPage is the base of the pages:
// its template, its string-table section, its tab title and its captions from that section.
//
//   CSettingsSheet::SetStartPage(422);
//   CSettingsSheet sheet(productName, frame, targets, {&sharesPage, &adaptersPage});
//   if (sheet.DoModal() == IDOK && sheet.m_bReconnectNeeded) ...  // a connection setting changed
//
// UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "afxwin.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/ClientConfiguration.h"
#include "protocol/network/NetworkConfiguration.h"

class CSettingsSheet;
class CTarvoScoreboard;
struct SSettingsTargets;

// Template ids of the pages and of the backup selection dialog, which opens the sheet on the shares page.
constexpr int kSharesPageId = 422;
constexpr int kProjectsPageId = 378;
constexpr int kAdaptersPageId = 358;
constexpr int kDebugPageId = 301;
constexpr int kBackupSelectionDialogId = 325;
constexpr int IDC_SETTINGS_HEADLINE = 1097;

class CSettingsPage : public CDialog {
 public:
  CSettingsPage() : CDialog(0, nullptr) {}
  explicit CSettingsPage(UINT templateId) : CDialog(templateId, nullptr) {}

  virtual int GetTemplateId() { return 0; }
  // The key prefix of the page's texts, such as "ui.dialog.projects".
  virtual std::wstring GetStringSection() { return std::wstring(); }
  // Extra work once the sheet was confirmed with OK (called whether or not the page was ever shown).
  virtual void SaveSettings() {}
  // The page fills its controls from the working copies when it becomes active and stores them back
  // when it is left; OnKillActive returning FALSE keeps the page.
  virtual BOOL OnSetActive() { return TRUE; }
  virtual BOOL OnKillActive() { return TRUE; }

  // The platform's initialisation, then the captions; pages that override it call it first.
  BOOL OnInitDialog() override;
  // Every control whose caption begins with "%" gets its text from the page's section.
  void LocalizeControls();
  // The section's ".title" text; empty when the key is missing.
  std::wstring GetPageTitle();

  CClientConfiguration& GetConfiguration();
  CTarvoBackupConfiguration& GetBackupConfiguration();
  CNetworkConfiguration& GetNetworkConfiguration();
  // The client engine's objects the sheet was opened on.
  const SSettingsTargets& GetTargets();

  CSettingsSheet* m_pSheet = nullptr;  // the owning sheet once added
};

// The client engine's objects the sheet copies from and applies to (borrowed).
struct SSettingsTargets {
  CClientConfiguration* settings = nullptr;
  CTarvoBackupConfiguration* backup = nullptr;
  CNetworkConfiguration* network = nullptr;
  // The service marks every project of its list as known; may be empty.
  std::function<void()> commitKnownProjects;
  // The client engine's scoreboard, which pages read and post to; may be null.
  CTarvoScoreboard* scoreboard = nullptr;
};

// The program's page objects (borrowed), in any order: the sheet finds each by its template id and
// shows those that apply, in its own tab order. A page the program does not build is not in the list.
using SettingsPageList = std::vector<CSettingsPage*>;

class CSettingsSheet {
 public:
  // Copies the targets' objects into the working copies (each under its own lock).
  CSettingsSheet(const std::wstring& caption, HWND parent, SSettingsTargets targets, SettingsPageList pages);
  virtual ~CSettingsSheet();
  CSettingsSheet(const CSettingsSheet&) = delete;
  CSettingsSheet& operator=(const CSettingsSheet&) = delete;

  // Adds the pages that apply, runs the sheet and applies on OK. IDOK when the agent configuration
  // changed, IDCANCEL after an OK that changed none of it, else the sheet's result (IDCANCEL for
  // Cancel or the close box).
  virtual INT_PTR DoModal();

  static void SetStartPage(int templateId) { s_nStartPage = templateId; }
  // Tab order is the order of the calls.
  void AddSettingsPage(CSettingsPage* page);
  // Whether a setting the server connection depends on differs between the two.
  static bool ConnectionSettingsChanged(CClientConfiguration& updated, CClientConfiguration& old);
  // The sheet's window while it runs, else null.
  HWND GetSafeHwnd() const { return m_hWnd; }
  const std::vector<CSettingsPage*>& GetPages() const { return m_pages; }
  const SSettingsTargets& Targets() const { return m_targets; }

  static inline int s_nStartPage = 109;
  bool m_bReconnectNeeded = false;
  bool m_bTopmost = false;
  CClientConfiguration m_Configuration;
  CTarvoBackupConfiguration m_BackupConfiguration;
  CNetworkConfiguration m_NetworkConfiguration;

 protected:
  // The sheet's own initialisation: top-most when asked, the tab titles, the headline.
  virtual void OnInitDialog();

 private:
  static INT_PTR SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static INT_PTR PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void ApplyBackupConfiguration();
  // The program's page of that template id; null when it builds none.
  CSettingsPage* FindPage(int templateId) const;

  std::wstring m_caption;
  HWND m_parent;
  SSettingsTargets m_targets;
  SettingsPageList m_pageObjects;
  std::vector<CSettingsPage*> m_pages;
  // The branded frame around the tabs: the logo's header band with the headline, the button band.
  void PaintBands(HDC dc);
  HBRUSH HeaderColours(HDC dc, HWND control);
  void ReleaseLook();

  HWND m_hWnd = nullptr;
  HWND m_headline = nullptr;
  HICON m_hIcon = nullptr;
  HBITMAP m_BitmapLogo = nullptr;
  HBRUSH m_HeaderBrush = nullptr;
  HBRUSH m_ButtonBrush = nullptr;
  HFONT m_headlineFont = nullptr;
  // The client engine's values when the sheet opened: OK applies what differs from them.
  CClientConfiguration m_settingsSnapshot;
  CTarvoBackupConfiguration m_backupSnapshot;
  CNetworkConfiguration m_networkSnapshot;
};
