// CFilterDialog edits the backup's two exclusion lists, file masks (such as "*.tmp") and single
// excluded files, as one flat list of tree items: an entry typed or browsed is added once (compared
// case-sensitively, trimmed), the selected entries are removed (with the edit's selected text), and OK
// rewrites both lists: an entry with a backslash is a file, any other a mask.
//
//   CFilterDialog dialog(&masks, &files, parent);
//   if (dialog.DoModal() == IDOK) configuration.SetFilters(masks), configuration.SetExcludedFiles(files);
//
// UI thread only.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ui/SmallControls.h"
#include "ui/TarvoDialog.h"
#include "win_resource.h"

constexpr UINT IDD_FILTER_DIALOG = 162;
constexpr int IDC_FILTER_EDIT = 1000;
constexpr int IDC_FILTER_ADD = 1065;
constexpr int IDC_FILTER_REMOVE = 1087;
constexpr int IDC_FILTER_LIST = 1296;
constexpr int IDC_FILTER_BROWSE = 1393;

class CFilterDialog : public CTarvoDialog {
 public:
  // Both lists are the caller's; they are rewritten only on OK.
  CFilterDialog(std::list<std::wstring>* masks, std::list<std::wstring>* files, HWND parent);
  std::wstring GetStringSection() override { return L"ui.dialog.filters"; }
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnOK() override;
  CPCTreeCtrl& Tree() { return m_tree; }

 private:
  std::vector<std::wstring> Entries();
  bool HasEntry(const std::wstring& text);
  void Append(const std::wstring& text);
  void OnEditChanged();
  void OnAdd();
  void OnBrowse();
  void OnRemove();
  void OnSelectionChanged();
  void EnableControl(int id, BOOL enable);

  std::unique_ptr<platform::ResourceTableRegistration> m_template;
  std::list<std::wstring>* m_masks;
  std::list<std::wstring>* m_files;
  CPCTreeCtrl m_tree;
};
