// The progress window and the base of its pages.
#include "ui/UnifiedProgressDialog.h"

#include <algorithm>

#include "Core/Check.h"
#include "config/BrandLoader.h"
#include "config/FeatureManager.h"
#include "config/TarvoClientSettings.h"
#include "ui/BrandPicture.h"
#include "ui/DialogTemplate.h"
#include "ui/TarvoDialog.h"
#include "ui/UIStrings.h"
#include "win_resource.h"
#include "win_shell.h"

CUnifiedProgressDialog* CUnifiedProgressDialog::m_pSingleton = nullptr;

namespace {

struct ProgressPageRow {
  UINT templateId;
  const wchar_t* section;
};
// Rows 1 to 4: projects ('2'), backup ('B'), journal (debug), pipe messages (developer debug).
constexpr ProgressPageRow kProgressPageRows[] = {
    {382, L"ui.dialog.sync"}, {319, L"ui.dialog.store"}, {397, L"ui.dialog.journal"}, {410, L"ui.dialog.pipe_messages"}};

bool RowApplies(int row) {
  CFeatureManager* features = g_FeatureManager();
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  switch (row) {
    case 1:
      return features && features->IsEnabled(L'2');
    case 2:
      return features && features->IsEnabled(L'B');
    case 3:
      return settings && settings->IsDebug();
    case 4:
      return settings && settings->IsDeveloperDebug();
    default:
      return false;
  }
}

// A page of a row without a class of its own: its template and section.
class PlainProgressPage : public CUnifiedProgressPage {
 public:
  PlainProgressPage(UINT templateId, std::wstring section) : CUnifiedProgressPage(templateId), m_section(std::move(section)) {}
  UINT GetTemplateId() override { return TemplateIdGiven(); }
  std::wstring GetPageTitleKey() override { return m_section; }

 private:
  std::wstring m_section;
};

// The pages' size in dialog units, and where they sit: below the tab strip, above the Close button.
constexpr short kPageWidth = 502, kPageHeight = 242;
constexpr short kPageLeft = 7, kPageTop = 24;

// The window: a popup with caption and system menu, the tab strip and the one button "Close".
struct ProgressWindowTemplate {
  ProgressWindowTemplate()
      : dialog(0x80000000 | 0x00C00000 | WS_SYSMENU, 0, 0, kPageWidth + 14, kPageTop + kPageHeight + 24, L"Progress",
               L"MS Shell Dlg", 8) {
    dialog.AddItem(CUnifiedProgressDialog::kTabStrip, L"SysTabControl32", WS_VISIBLE | WS_TABSTOP, kPageLeft, 7,
                   kPageWidth, 15, L"");
    dialog.AddItem(CUnifiedProgressDialog::kCloseButton, L"Button", WS_VISIBLE | WS_TABSTOP, kPageLeft + kPageWidth - 50,
                   kPageTop + kPageHeight + 5, 50, 14, L"Close");
  }
  DialogTemplateWriter dialog;
};

// The page of a template id without a template of its own: empty, of the pages' size.
struct EmptyPageTemplate {
  EmptyPageTemplate() : dialog(WS_CHILD | 0x0400 /* DS_CONTROL */, 0, 0, kPageWidth, kPageHeight, L"", L"MS Shell Dlg", 8) {}
  DialogTemplateWriter dialog;
};

// The template resource of the id: the brand module's first, then the program's; null without one.
const void* FindPageTemplate(UINT templateId) {
  if (templateId == 0) return nullptr;
  HMODULE modules[] = {Brand() ? Brand()->GetBrandModule() : nullptr, nullptr};
  for (size_t i = 0; i < 2; ++i) {
    if (i == 0 && !modules[0]) continue;
    if (HRSRC found = FindResourceW(modules[i], MAKEINTRESOURCEW(templateId), RT_DIALOG))
      if (const void* data = LockResource(LoadResource(modules[i], found))) return data;
  }
  return nullptr;
}

}  // namespace

// --- The page base.

CUnifiedProgressPage::CUnifiedProgressPage() : CDialog(0, nullptr) {}

CUnifiedProgressPage::CUnifiedProgressPage(UINT templateId) : CDialog(templateId, nullptr), m_templateId(templateId) {}

CUnifiedProgressPage::~CUnifiedProgressPage() = default;

BOOL CUnifiedProgressPage::OnInitDialog() {
  CDialog::OnInitDialog();
  const std::wstring section = GetPageTitleKey();
  m_title = GetUIStringWithAlternatesCString(section, L"title");
  if (m_hWnd) {
    SetWindowTextW(m_hWnd, m_title.c_str());
    LocalizeWindowTexts(m_hWnd, section);
  }
  return TRUE;
}

std::wstring CUnifiedProgressPage::CompletedItemsFile(const std::wstring& name) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return settings ? settings->GetConfigFolder() + L"\\" + name : std::wstring();
}

void CUnifiedProgressPage::OnCancel() {
  if (m_owner) m_owner->Hide();
}

bool CUnifiedProgressPage::CreatePageWindow(HWND sheet) {
  static const EmptyPageTemplate empty;
  const void* pageTemplate = FindPageTemplate(m_templateId);
  return CreateIndirect(pageTemplate ? pageTemplate : empty.dialog.Units().data(), sheet) != FALSE;
}

void CUnifiedProgressPage::SetTabImage(int image) {
  if (image != m_tabImage && m_owner && m_owner->SetPageTabImage(this, image)) m_tabImage = image;
}

// --- The window.

CUnifiedProgressDialog::CUnifiedProgressDialog(HWND parent, PageFactory factory)
    : CDialog(0, parent), m_factory(std::move(factory)) {
  Assert(m_pSingleton == nullptr, "m_pSingleton == NULL", __LINE__, "UnifiedProgressDialog");
  m_pSingleton = this;
}

CUnifiedProgressDialog::~CUnifiedProgressDialog() {
  // Without an exit (a test, a failed start) the pages go unsaved: saving belongs to the exit alone.
  m_closing = true;
  m_pages.clear();
  if (m_hWnd) DestroyWindow();
  if (m_icon) DestroyIcon(m_icon);
  if (m_pSingleton == this) m_pSingleton = nullptr;
}

void CUnifiedProgressDialog::CreatePages() {
  if (m_hWnd) return;
  m_pages.clear();
  for (int row = 1; row <= 4; ++row) {
    if (!RowApplies(row)) continue;
    const ProgressPageRow& r = kProgressPageRows[row - 1];
    std::unique_ptr<CUnifiedProgressPage> page =
        m_factory ? m_factory(row) : std::make_unique<PlainProgressPage>(r.templateId, r.section);
    if (!page) continue;
    page->SetOwner(this);
    m_pages.push_back(std::move(page));
  }
  // A window without pages is not made; the next call tries again.
  if (m_pages.empty()) return;
  static const ProgressWindowTemplate windowTemplate;
  if (!CreateIndirect(windowTemplate.dialog.Units().data(), m_pParentWnd)) {
    m_pages.clear();
    return;
  }
  if (!m_icon && Brand()) m_icon = LoadBrandIcon(Brand()->GetIconId(6) ? 6 : 1);
  if (m_icon) SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));

  // Every page is made (and starts listening) now, under the strip, whichever tab is shown.
  RECT area = {kPageLeft, kPageTop, kPageLeft + kPageWidth, kPageTop + kPageHeight};
  MapDialogRect(m_hWnd, &area);
  HWND strip = GetDlgItem(kTabStrip);
  m_tabs.clear();
  for (const auto& page : m_pages) {
    if (page->CreatePageWindow(m_hWnd))
      MoveWindow(page->GetSafeHwnd(), area.left, area.top, area.right - area.left, area.bottom - area.top, FALSE);
    m_tabs.push_back({page->GetTitle(), -1});
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<LPWSTR>(m_tabs.back().caption.c_str());
    SendMessageW(strip, TCM_INSERTITEMW, m_tabs.size() - 1, reinterpret_cast<LPARAM>(&item));
  }
  SendMessageW(strip, TCM_SETCURSEL, 0, 0);
  ShowPage(0);
  ShowWindow(m_hWnd, SW_HIDE);
  SetWindowTextW(m_hWnd, L"Progress");
  FitWindowToWorkArea(m_hWnd);
}

void CUnifiedProgressDialog::ShowProgressWindow() {
  CreatePages();
  if (m_hWnd) ShowWindow(m_hWnd, SW_SHOWNORMAL);
}

void CUnifiedProgressDialog::DestroyProgressWindow() {
  m_closing = true;
  for (auto& page : m_pages) {
    page->SaveCompletedItems();
    page.reset();
  }
  m_pages.clear();
  m_tabs.clear();
  if (m_hWnd) DestroyWindow();
}

bool CUnifiedProgressDialog::SetPageTabImage(CUnifiedProgressPage* page, int image) {
  if (!m_hWnd) return false;
  for (size_t i = 0; i < m_pages.size(); ++i) {
    if (m_pages[i].get() != page) continue;
    if (i >= m_tabs.size()) return false;
    m_tabs[i].image = image;
    TCITEMW item{};
    item.mask = TCIF_IMAGE;
    item.iImage = image;
    SendMessageW(GetDlgItem(kTabStrip), TCM_SETITEMW, i, reinterpret_cast<LPARAM>(&item));
    InvalidateRect(m_hWnd, nullptr, FALSE);
    return true;
  }
  return false;
}

void CUnifiedProgressDialog::Hide() {
  if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
}

int CUnifiedProgressDialog::GetActivePage() const {
  if (!m_hWnd) return -1;
  return static_cast<int>(SendMessageW(GetDlgItem(kTabStrip), TCM_GETCURSEL, 0, 0));
}

void CUnifiedProgressDialog::ShowPage(int index) {
  for (size_t i = 0; i < m_pages.size(); ++i)
    if (HWND page = m_pages[i]->GetSafeHwnd()) ShowWindow(page, static_cast<int>(i) == index ? SW_SHOW : SW_HIDE);
}

void CUnifiedProgressDialog::OnClose() {
  // Dismissed by the user the window only hides; it goes at exit.
  if (!m_closing) Hide();
}

LRESULT CUnifiedProgressDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header && header->idFrom == static_cast<UINT_PTR>(kTabStrip) && header->code == TCN_SELCHANGE) {
      ShowPage(GetActivePage());
      return TRUE;
    }
  }
  return CDialog::WindowProc(message, wParam, lParam);
}
