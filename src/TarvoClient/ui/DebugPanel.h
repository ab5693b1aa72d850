// CDebugPanel is the debug page of the settings sheet (added while the registry value "debug" is above
// 0): a property grid driven by the table g_DebugProperties, whose value rows edit keys of the sheet's
// working copy of the agent configuration and whose views list, read-only, the client's and the
// service's configurations and scoreboards with their differences, the server addresses, the brand's
// strings and features and the account's feature switches; and the buttons beside it (leave debug mode,
// the configuration folder, the Office add-in's removal and, in developer mode, a debug dump, the
// language, a console, stopping the service, a shell-edit test).
//
// Every activation fills the grid anew (developer mode is read then: without it only "*Logging",
// "Account" and "Connections" show); leaving the page writes the value rows the user edited into the
// working copy. Credential values ("password", "ticket", "proxy_password") are shown masked in every
// view; differences are still found on the stored values.
//
//   CDebugPanel debug(RunOfficePluginUninstall);   // the program's elevated removal of the add-in
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/SettingsSheet.h"

constexpr int IDC_DEBUG_EXIT = 1453;
constexpr int IDC_DEBUG_OPEN_XML_FOLDER = 1355;
constexpr int IDC_DEBUG_UNINSTALL_OFFICE = 1452;
constexpr int IDC_DEBUG_DUMP = 1184;
constexpr int IDC_DEBUG_LANGUAGE = 1199;
constexpr int IDC_DEBUG_CONSOLE = 1185;
constexpr int IDC_DEBUG_STOP_SERVICE = 1437;
constexpr int IDC_DEBUG_SHELL_EDIT = 1441;
constexpr int IDC_DEBUG_GRID = 1293;

enum DebugRowKind { DebugRowBool, DebugRowText, DebugRowNumber, DebugRowChoice, DebugRowCategory, DebugRowEnd, DebugRowView };

// The rows' flags: a developer-only category (with all it holds), and a row the last filling showed
// nothing for.
constexpr uint32_t DebugRowDeveloperOnly = 0x1;
constexpr uint32_t DebugRowNotShown = 0x2;

struct DebugPropertyRow {
  int m_pItem = 0;  // the grid item of the current filling; 0 when the row has none
  DebugRowKind m_Kind = DebugRowEnd;
  std::wstring m_strCaption;  // a leading "*" expands a category after filling; a view's name
  std::wstring m_strKey;      // a value row's configuration key
  std::wstring m_strValue;    // a text row's value as filled
  int32_t m_nValue = 0;       // a switch (0 or 1), number or choice row's value as filled
  uint32_t m_nFlags = 0;
};

// The 83 rows of the grid, in order; the values and flags are those of the last filling.
extern std::vector<DebugPropertyRow> g_DebugProperties;

// The brand's strings and features by name, as the "Brand" view lists them.
struct DebugBrandName {
  int id;
  const wchar_t* name;
};
extern const DebugBrandName g_BrandStringNames[41];
extern const DebugBrandName g_BrandFeatureNames[14];

// The items a difference view lists for a client collection and a service collection: a key only on
// the client with " (C*)", only on the service with " (S*)", a key whose texts differ twice, with " (S)"
// (the service's text) and " (C)" (the client's); "Diff" = "Compare OK" when they are equal.
std::map<std::wstring, std::wstring> DebugDifferences(const std::map<std::wstring, std::wstring>& client,
                                                     const std::map<std::wstring, std::wstring>& service);

class CDebugPanel : public CSettingsPage {
 public:
  // uninstallOfficePlugin runs the add-in's removal elevated and waits for it (may be empty).
  explicit CDebugPanel(std::function<void()> uninstallOfficePlugin = {});

  int GetTemplateId() override { return kDebugPageId; }
  std::wstring GetStringSection() override { return L"ui.dialog.debug"; }
  // The page writes its values into the working copy when it is left.
  void SaveSettings() override {}
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  void FillGrid();
  void SaveGrid();
  void ShowDeveloperButtons();
  HWND GetGrid() const { return m_Grid; }

  void OnExitDebugMode();
  void OnOpenXmlFolder();
  void OnUninstallOfficePlugin();
  void OnRequestDebugDump();
  void OnConfigureLanguage();
  void OnConsoleDebug();
  void OnStopService();
  void OnShellEditTest();

  // The document the shell-edit test asks the main window to open: in the configuration folder.
  static std::wstring ShellEditTestPath();

 protected:
  // The language choice (InitLanguage with the forced flag); true when a language was chosen.
  virtual bool ChooseLanguage();

 private:
  void AddChoices(int item, const std::wstring& key);
  void AddViewItems(int parent, const std::wstring& view);
  void AddReadOnlyItem(int parent, const std::wstring& caption, const std::wstring& value);
  void AddDifferenceItems(int parent, const std::map<std::wstring, std::wstring>& client,
                          const std::map<std::wstring, std::wstring>& service);

  std::vector<int> m_DeveloperButtons;
  HWND m_Placeholder = nullptr;
  HWND m_Grid = nullptr;
  std::function<void()> m_uninstallOfficePlugin;
};
