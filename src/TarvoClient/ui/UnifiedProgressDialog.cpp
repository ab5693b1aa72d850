// The progress window and the base of its pages.
#include "ui/UnifiedProgressDialog.h"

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

// The page of a template id without a template of its own: an empty child form of the pages' size.
struct EmptyPageTemplate {
  EmptyPageTemplate() : dialog(WS_CHILD | 0x0400 /* DS_CONTROL */, 0, 0, 502, 242, L"", L"MS Shell Dlg", 8) {}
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

CUnifiedProgressPage::~CUnifiedProgressPage() {
  // The window is the sheet's and goes with it, after the page: what still reaches it finds no page.
  if (m_hWnd) SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
}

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

platform::ui::SheetPage CUnifiedProgressPage::SheetPageOf() {
  static const EmptyPageTemplate empty;
  const void* pageTemplate = FindPageTemplate(m_templateId);
  return {pageTemplate ? pageTemplate : empty.dialog.Units().data(), &CUnifiedProgressPage::DialogProc,
          reinterpret_cast<LPARAM>(this)};
}

void CUnifiedProgressPage::SetTabImage(int image) {
  if (image != m_tabImage && m_owner && m_owner->SetPageTabImage(this, image)) m_tabImage = image;
}

// --- The window.

CUnifiedProgressDialog::CUnifiedProgressDialog(HWND parent, PageFactory factory)
    : m_parent(parent), m_factory(std::move(factory)) {
  Assert(m_pSingleton == nullptr, "m_pSingleton == NULL", __LINE__, "UnifiedProgressDialog");
  m_pSingleton = this;
}

CUnifiedProgressDialog::~CUnifiedProgressDialog() {
  // Without an exit (a test, a failed start) the pages go unsaved: saving belongs to the exit alone.
  m_closing = true;
  StopEveryPageListening();
  m_pages.clear();
  m_tabs.clear();
  if (m_hWnd) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  FreeIcons();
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
  std::vector<platform::ui::SheetPage> pages;
  for (const auto& page : m_pages) pages.push_back(page->SheetPageOf());
  // Every page's OnInitDialog runs while the window is made.
  m_hWnd = platform::ui::CreatePropertySheet(nullptr, m_parent, L"Progress", pages, {{kCloseButton, L"Close"}},
                                             &CUnifiedProgressDialog::WindowProcedure, reinterpret_cast<LPARAM>(this));
  if (!m_hWnd) {
    m_pages.clear();
    FreeIcons();
    return;
  }
  m_tabs.clear();
  for (size_t i = 0; i < m_pages.size(); ++i) {
    platform::ui::SheetSetTabText(m_hWnd, static_cast<int>(i), m_pages[i]->GetTitle());
    m_tabs.push_back({m_pages[i]->GetTitle(), -1});
  }
  ShowWindow(m_hWnd, SW_HIDE);
  SetWindowTextW(m_hWnd, L"Progress");
  FitWindowToWorkArea(m_hWnd);
}

void CUnifiedProgressDialog::OnCreate(HWND window) {
  FreeIcons();
  m_icon = LoadBrandIcon(6);
  if (!m_icon) m_icon = LoadAgentIcon(1);
  if (m_icon) SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
  for (int image : kTabImages) m_tabIcons[image] = LoadAgentIcon(image);
}

void CUnifiedProgressDialog::FreeIcons() {
  if (m_icon) DestroyIcon(m_icon);
  m_icon = nullptr;
  for (auto& [image, icon] : m_tabIcons)
    if (icon) DestroyIcon(icon);
  m_tabIcons.clear();
}

void CUnifiedProgressDialog::ShowProgressWindow() {
  CreatePages();
  if (m_hWnd) ShowWindow(m_hWnd, SW_SHOWNORMAL);
}

void CUnifiedProgressDialog::StopEveryPageListening() {
  for (const auto& page : m_pages)
    if (page) page->StopListening();
}

void CUnifiedProgressDialog::DestroyProgressWindow() {
  m_closing = true;
  StopEveryPageListening();
  for (auto& page : m_pages) {
    if (!page) continue;
    page->SaveCompletedItems();
    page.reset();
  }
  m_pages.clear();
  m_tabs.clear();
  if (m_hWnd) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  FreeIcons();
}

bool CUnifiedProgressDialog::SetPageTabImage(CUnifiedProgressPage* page, int image) {
  if (!m_hWnd) return false;
  for (size_t i = 0; i < m_pages.size(); ++i) {
    if (m_pages[i].get() != page) continue;
    if (i >= m_tabs.size() || static_cast<int>(i) >= platform::ui::SheetPageCount(m_hWnd)) return false;
    auto icon = m_tabIcons.find(image);
    platform::ui::SheetSetTabImage(m_hWnd, static_cast<int>(i), icon == m_tabIcons.end() ? nullptr : icon->second);
    m_tabs[i].image = image;
    return true;
  }
  return false;
}

void CUnifiedProgressDialog::Hide() {
  if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
}

INT_PTR CUnifiedProgressDialog::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
    if (auto* self = reinterpret_cast<CUnifiedProgressDialog*>(lParam)) self->OnCreate(window);
    return TRUE;
  }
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
