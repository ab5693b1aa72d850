// Asks, once per installation, whether the account's default projects are to be synced to this computer
// now, telling their size and the share of the free disk space they take. Yes: IDOK; No or the close
// box: IDCANCEL.
//
//   if (CSyncSetupDialog(bytes, share, L"C:").DoModal() == IDOK) subscribe();
//
// UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "ui/MarkupStatic.h"
#include "ui/TarvoDialog.h"

constexpr UINT IDD_SYNC_SETUP = 407;
constexpr int IDC_SYNC_SETUP_MESSAGE = 1115;
constexpr int IDC_SYNC_SETUP_HINT = 1276;

class CSyncSetupDialog : public CTarvoDialog {
 public:
  // The projects' total size, the share of the free disk space it takes (1 to 100) and the drive of the
  // projects folder.
  CSyncSetupDialog(int64_t projectBytes, int diskShare, std::wstring drive);

  std::wstring GetStringSection() override { return L"ui.dialog.sync_setup"; }
  BOOL OnInitDialog() override;

  const std::wstring& GetMessageMarkup() const { return m_Message.GetMarkupText(); }
  const std::wstring& GetHintMarkup() const { return m_Hint.GetMarkupText(); }

 private:
  CMarkupStatic m_Message;
  CMarkupStatic m_Hint;
  int64_t m_nProjectBytes;
  int m_diskShare;
  std::wstring m_drive;
};
