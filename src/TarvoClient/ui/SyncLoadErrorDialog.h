// Tells the user that the sync engine could not be loaded, with a link to the runtime download: a click
// on the link asks the main window to open the download page ("load_url" on the scoreboard given) and
// closes the dialog as Close does (IDCANCEL).
//
//   CSyncLoadErrorDialog(scoreboard).DoModal();
//
// UI thread only.
#pragma once

#include <string>

#include "ui/MarkupStatic.h"
#include "ui/TarvoDialog.h"
#include "win_window.h"

class CTarvoScoreboard;

constexpr UINT IDD_SYNC_LOAD_ERROR = 406;
constexpr int IDC_SYNC_LOAD_MESSAGE = 1115;
// The runtime download page the link opens.
extern const wchar_t kSyncRuntimeDownloadUrl[];

class CSyncLoadErrorDialog : public CTarvoDialog, public platform::ui::IMouseHandler {
 public:
  // The scoreboard is borrowed; null: the link only closes the dialog.
  explicit CSyncLoadErrorDialog(CTarvoScoreboard* scoreboard);
  ~CSyncLoadErrorDialog() override;

  std::wstring GetStringSection() override { return L"ui.dialog.sync_load"; }
  BOOL OnInitDialog() override;
  bool LeftButtonClicked(HWND control, POINT client) override;
  void OnLinkClick();

  CMarkupStatic& Message() { return m_Message; }

 private:
  CMarkupStatic m_Message;
  CTarvoScoreboard* m_scoreboard;
};
