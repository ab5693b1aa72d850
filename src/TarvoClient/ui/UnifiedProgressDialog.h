// The tray client's one progress window, titled "Progress", whose tabs are the progress pages of the
// features this installation has (project sync, backup upload, and two diagnostic pages), and the base
// of those pages. The window is made on demand and hidden, not closed, when the user dismisses it (its
// one button "Close", the close box, Escape); it is destroyed only when the client exits, and then every
// page saves its completed items once, in tab order.
//
//   CUnifiedProgressDialog progress(mainWindow);   // one per run; no window yet
//   progress.CreatePages();                        // pages by feature, window made hidden
//   progress.ShowProgressWindow();
//   progress.DestroyProgressWindow();              // at exit
//
// The window is the layer's modeless property sheet: each page is a dialog of its template (the brand
// module's, else the program's; an empty page without one) made while the window is made, its window
// text its tab's caption; the tab images are the brand's icons 1, 7, 8 and 9. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "afxwin.h"

class CUnifiedProgressDialog;

// The base of the progress pages: a dialog whose window the progress window makes as one of its pages.
// A derived page calls the base's OnInitDialog first and stops when it fails, then sets itself up and
// loads its completed items; it handles its private messages in WindowProc. Scoreboard callbacks arrive
// on the scoreboard's thread: a page copies what it needs under its own lock and posts itself a message.
class CUnifiedProgressPage : public CDialog {
 public:
  CUnifiedProgressPage();
  explicit CUnifiedProgressPage(UINT templateId);
  // A page that goes before its window hears nothing more from it.
  ~CUnifiedProgressPage() override;

  virtual void SaveCompletedItems() {}
  virtual void LoadCompletedItems() {}
  // Stops hearing from its sources (the scoreboard): the window calls it on every page before it deletes
  // them, while each page is still whole, so that no source's thread calls into a page being destroyed.
  virtual void StopListening() {}
  virtual UINT GetTemplateId() { return 0; }
  // The page's string-table section ("ui.dialog.store"); its key "title" is the tab's caption, and a
  // control caption "%name" becomes the text of its key "name".
  virtual std::wstring GetPageTitleKey() { return std::wstring(); }
  // The title (the page's window text, its tab's caption) and the controls' captions from the section.
  BOOL OnInitDialog() override;
  // Enter and Escape in a page are the window's: Escape hides it.
  void OnOK() override {}
  void OnCancel() override;

  // The page as the window's sheet makes it: its template (the brand module's, else the program's, else
  // an empty page) and this object behind its window.
  platform::ui::SheetPage SheetPageOf();
  void SetOwner(CUnifiedProgressDialog* owner) { m_owner = owner; }
  // Shows the image (1, 7, 8 or 9) on the page's tab; a request the window cannot apply yet is not
  // recorded, so the same request later is applied then.
  void SetTabImage(int image);
  int GetTabImage() const { return m_tabImage; }
  const std::wstring& GetTitle() const { return m_title; }
  UINT TemplateIdGiven() const { return m_templateId; }

 protected:
  // The file of the name in the agent's configuration folder, where a page keeps its completed items;
  // empty without the client settings.
  static std::wstring CompletedItemsFile(const std::wstring& name);

 private:
  CUnifiedProgressDialog* m_owner = nullptr;
  UINT m_templateId = 0;
  int m_tabImage = -1;
  std::wstring m_title;
};

class CUnifiedProgressDialog {
 public:
  // Makes the page of a row of the feature table (1 projects, 2 backup, 3 journal, 4 pipe messages);
  // null: the row has no page. Unset: a plain page of the row's template and section.
  using PageFactory = std::function<std::unique_ptr<CUnifiedProgressPage>(int row)>;

  // One instance per client run (a second is a programming error, reported).
  explicit CUnifiedProgressDialog(HWND parent, PageFactory factory = nullptr);
  ~CUnifiedProgressDialog();
  CUnifiedProgressDialog(const CUnifiedProgressDialog&) = delete;
  CUnifiedProgressDialog& operator=(const CUnifiedProgressDialog&) = delete;

  // Nothing when the window exists; else the pages of the features on, in table order, and the window,
  // hidden (none without a page: a later call tries again).
  void CreatePages();
  void ShowProgressWindow();
  // At exit: each page saves its completed items (tab order, once) and goes; the window is destroyed.
  void DestroyProgressWindow();
  // False, changing nothing, without the window or when the page has no tab.
  bool SetPageTabImage(CUnifiedProgressPage* page, int image);
  // Hides the window (the Close button, Escape and the close box until the exit).
  void Hide();

  HWND GetSafeHwnd() const { return m_hWnd; }
  const std::vector<std::unique_ptr<CUnifiedProgressPage>>& Pages() const { return m_pages; }
  // The tab strip: each tab's caption and image (-1: none); empty without the window.
  struct Tab {
    std::wstring caption;
    int image = -1;
  };
  const std::vector<Tab>& Tabs() const { return m_tabs; }
  static CUnifiedProgressDialog* Instance() { return m_pSingleton; }

  // The window's one button.
  static constexpr int kCloseButton = 2;
  // The tab images' numbers (the brand's icons of these numbers).
  static constexpr int kTabImages[] = {1, 7, 8, 9};

 private:
  static INT_PTR WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // The window's creation: its small icon and the tab images.
  void OnCreate(HWND window);
  void FreeIcons();
  // Every page stops hearing the scoreboard before any is deleted: its thread must not call into a
  // page whose destructor has begun.
  void StopEveryPageListening();

  HWND m_parent;
  PageFactory m_factory;
  HWND m_hWnd = nullptr;
  bool m_closing = false;
  HICON m_icon = nullptr;                // owned
  std::map<int, HICON> m_tabIcons;       // by image number; owned
  std::vector<std::unique_ptr<CUnifiedProgressPage>> m_pages;
  std::vector<Tab> m_tabs;
  static CUnifiedProgressDialog* m_pSingleton;
};
