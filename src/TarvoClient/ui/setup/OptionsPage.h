// The backup options page of the setup wizard (template 211): back up the brand's default folder (the
// user's documents folder when the brand names none), a folder the user picks (its path shown whole,
// shortened in its middle when long), or nothing for now. A default folder the backup may not take (a
// network, optical or removable drive without the account's permission) starts the page on "Select
// other folder" with Browse on. Next puts the choice into the controller's backup configuration.
#pragma once

#include <string>

#include "ui/MarkupStatic.h"
#include "ui/TarvoDialog.h"

constexpr UINT IDD_SETUP_OPTIONS = 211;
constexpr int IDC_OPTIONS_FOLDER_LABEL = 1123;
constexpr int IDC_OPTIONS_BROWSE = 1146;
constexpr int IDC_OPTIONS_NOTE = 1148;
constexpr int IDC_OPTIONS_DEFAULT = 1327;
constexpr int IDC_OPTIONS_OTHER = 1328;
constexpr int IDC_OPTIONS_SKIP = 1329;
constexpr int IDC_OPTIONS_PICTURE = 1346;
constexpr int IDC_OPTIONS_TYPES = 1358;
constexpr int IDC_OPTIONS_TYPES_LABEL = 1359;
constexpr int IDC_OPTIONS_HEADER = 1427;

class CBrisknoteSetupDialog3 : public CTarvoDialog {
 public:
  explicit CBrisknoteSetupDialog3(CAccountHandlerCallback* controller);
  ~CBrisknoteSetupDialog3() override;

  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  std::wstring GetCancelConfirmation() override;

  // Whether the backup may take the folder: no drive root; a network or removable drive (a disk on a
  // USB or IEEE 1394 bus included) only with "backup_allowexter", an optical drive only with
  // "backup_allowromfs" (setup values, "true").
  bool IsFolderAcceptable(const std::wstring& path);
  // Browse: the picked folder goes into the label, which is sized to it (240 px past 150).
  void Browse();

 protected:
  // The brand's default folder, else the user's documents folder when it exists; empty when neither.
  virtual std::wstring DefaultPath();
  // The folder browser, starting at the path, its OK enabled only for acceptable folders; false when the
  // user cancels.
  virtual bool ChooseFolder(std::wstring& path);

  void ShowFolder(const std::wstring& path);
  void PlaceBrowseRightOf(HWND control);
  // The brand's bitmap 1 in the picture control beside the note, when the brand has one.
  void ShowBrandPicture();

  CMarkupStatic m_types;
  CMarkupStatic m_header;
  HBITMAP m_picture = nullptr;
};
