// The progress window and the base of its pages.
#include "ui/UnifiedProgressDialog.h"

#include "Core/Check.h"
#include "config/FeatureManager.h"
#include "config/TarvoClientSettings.h"
#include "ui/TarvoDialog.h"
#include "ui/UIStrings.h"
#include "win_framewindow.h"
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

}  // namespace

bool CUnifiedProgressPage::OnInitDialog() {
  m_title = GetUIStringWithAlternatesCString(GetPageTitleKey(), L"title");
  return true;
}

void CUnifiedProgressPage::SetTabImage(int image) {
  if (image != m_tabImage && m_owner && m_owner->SetPageTabImage(this, image)) m_tabImage = image;
}

CUnifiedProgressDialog::CUnifiedProgressDialog(HWND parent, PageFactory factory)
    : m_parent(parent), m_factory(std::move(factory)) {
  Assert(m_pSingleton == nullptr, "m_pSingleton == NULL", __LINE__, "UnifiedProgressDialog");
  m_pSingleton = this;
}

CUnifiedProgressDialog::~CUnifiedProgressDialog() {
  // Without an exit (a test, a failed start) the pages go unsaved: saving belongs to the exit alone.
  if (m_hWnd) platform::ui::DestroyFrameWindow(m_hWnd);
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
  // A sheet without pages is not made; the next call tries again.
  if (m_pages.empty()) return;
  m_hWnd = platform::ui::CreateFrameWindow(L"Progress", &CUnifiedProgressDialog::WindowProcedure,
                                           reinterpret_cast<LONG_PTR>(this));
  if (!m_hWnd) {
    m_pages.clear();
    return;
  }
  m_tabs.clear();
  for (const auto& page : m_pages) {
    page->OnInitDialog();
    m_tabs.push_back({page->GetTitle(), -1});
  }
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
  if (m_hWnd) platform::ui::DestroyFrameWindow(m_hWnd);
  m_hWnd = nullptr;
}

bool CUnifiedProgressDialog::SetPageTabImage(CUnifiedProgressPage* page, int image) {
  if (!m_hWnd) return false;
  for (size_t i = 0; i < m_pages.size(); ++i) {
    if (m_pages[i].get() != page) continue;
    if (i >= m_tabs.size()) return false;
    m_tabs[i].image = image;
    InvalidateRect(m_hWnd, nullptr, FALSE);
    return true;
  }
  return false;
}

void CUnifiedProgressDialog::Hide() {
  if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
}

INT_PTR CUnifiedProgressDialog::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM) {
  auto* self = reinterpret_cast<CUnifiedProgressDialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return 0;
  if (message == WM_CLOSE) {
    // Dismissed by the user the window only hides; it goes at exit.
    if (!self->m_closing) self->Hide();
    return 1;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == kCloseButton) {  // Close, and Escape as cancel
    self->Hide();
    return 1;
  }
  return 0;
}
