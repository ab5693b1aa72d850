// CAddProjectDialog lets the user pick server projects to sync to this computer: the projects of a list
// that are neither subscribed nor already picked, and those whose unsync is only pending, one row each
// (check box, name, owner, status with the size), new ones pre-checked. OK checks that the picks fit on
// the projects drive (in the process that hosts the service engine) and hands them back as changes of
// the caller's two pending sets; the dialog itself subscribes nothing.
//
//   std::set<std::wstring> subscribe, unsubscribe;
//   if (CAddProjectDialog(parent, &list, &subscribe, &unsubscribe, true).DoModal() == IDOK)
//     ...   // subscribe and unsubscribe now hold the picks
//
// UI thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "ui/SReportCtrl.h"
#include "ui/TarvoDialog.h"

class CSyncProjectList;

constexpr UINT IDD_ADD_PROJECT = 387;
constexpr int IDC_ADD_PROJECT_LIST = 1422;
constexpr int IDC_ADD_PROJECT_SELECT_ALL = 1016;
constexpr int IDC_ADD_PROJECT_SHOW_NEW_ONLY = 1017;

class CAddProjectDialog : public CTarvoDialog {
 public:
  class MyReportCtrl : public CSReportCtrl {
   public:
    MyReportCtrl() : CSReportCtrl(L"ui.dialog.add_project") {}
    void SetupReport() override;
  };

  // The list is read only; both sets are the caller's, changed only by an OK whose picks fit.
  CAddProjectDialog(HWND parent, CSyncProjectList* projects, std::set<std::wstring>* subscribe,
                    std::set<std::wstring>* unsubscribe, bool showNewOnly);
  std::wstring GetStringSection() override { return L"ui.dialog.add_project"; }
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnOK() override;

  // Rebuilds every row from the list and the working sets (the checks back in their first state).
  void FillList();
  void OnSelectAll();
  void OnShowNewOnly();
  MyReportCtrl& Report() { return m_ReportCtrl; }

 protected:
  // Whether OK checks the room on the projects drive: in the process that hosts the service engine.
  virtual bool ChecksDiskSpace();
  // The bytes free for the caller on the drive of the path.
  virtual int64_t GetFreeDiskSpace(const std::wstring& path);

 private:
  MyReportCtrl m_ReportCtrl;
  CSyncProjectList* m_pProjects;
  std::set<std::wstring>* m_pSubscribe;
  std::set<std::wstring> m_Subscribe;
  std::set<std::wstring>* m_pUnsubscribe;
  std::set<std::wstring> m_Unsubscribe;
  bool m_bShowNewOnly;
};
