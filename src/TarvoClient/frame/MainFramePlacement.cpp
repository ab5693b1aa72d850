// The main window's fixed size (measured from the status view's dialog template), its place (stored in
// the toolkit's settings store at every move and restored at the next start, kept on the virtual
// screen), its visibility as the scoreboard sees it, and the reload of its title and panel texts; the
// document and the dialog that measures a template.
#include "Core/LogFile.h"
#include "config/BrandLoader.h"
#include "frame/MainDoc.h"
#include "frame/MainFrame.h"
#include "frame/TempDlg.h"
#include "ui/TarvoDialog.h"
#include "ui/ToolkitSettings.h"
#include "win_resource.h"
#include "win_sysinfo.h"

namespace {

const wchar_t kPlacementSection[] = L"MainFrame";
const wchar_t kPlacementEntry[] = L"Position";
const wchar_t kPanelSection[] = L"ui.main.panel";

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

}  // namespace

bool CMainDoc::OnNewDocument() {
  m_title = ShownProductName(true);
  return true;
}

BOOL CTempDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  RECT r{};
  GetWindowRect(m_hWnd, &r);
  m_rect = {0, 0, Width(r), Height(r)};
  SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EndDialog(IDOK);
  return TRUE;
}

bool MeasureDialogTemplate(UINT templateId, HWND parent, SIZE& size) {
  HMODULE brand = Brand() ? Brand()->GetBrandModule() : nullptr;
  const bool inBrand = brand && FindResourceW(brand, MAKEINTRESOURCEW(templateId), RT_DIALOG);
  const HINSTANCE previous = AfxGetResourceHandle();
  if (inBrand) AfxSetResourceHandle(brand);
  CTempDlg dialog(templateId, parent);
  const INT_PTR result = dialog.DoModal();
  AfxSetResourceHandle(previous);
  if (result == -1) return false;
  size = {Width(dialog.Measured()), Height(dialog.Measured())};
  return true;
}

void CMainFrame::PreCreateWindow(DWORD& style) { style = WS_BORDER | WS_SYSMENU; }

void CMainFrame::MeasureFrame() {
  SIZE measured{};
  const UINT templateId = m_host ? m_host->StatusViewTemplate() : kStatusViewTemplate;
  // Without the template there is nothing to fix the size to: the window keeps the size it has.
  if (!MeasureDialogTemplate(templateId, m_hWnd, measured)) {
    m_minTrack = {0, 0, 0, 0};
    return;
  }
  // The layer's window rectangle is the frame's client area: the borders add nothing to it.
  m_minTrack = {0, 0, measured.cx + 2 * GetSystemMetrics(SM_CXFRAME),
                measured.cy + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION)};
}

void CMainFrame::OnGetMinMaxInfo(MINMAXINFO* info) {
  if (!info || (Width(m_minTrack) <= 0 && Height(m_minTrack) <= 0)) return;
  info->ptMinTrackSize = {Width(m_minTrack), Height(m_minTrack)};
  info->ptMaxTrackSize = {Width(m_minTrack), Height(m_minTrack)};
}

void CMainFrame::OnMove() { SavePosition(); }

void CMainFrame::OnSize() {
  MeasureFrame();
  if (Width(m_minTrack) > 0 || Height(m_minTrack) > 0) PlaceWindow(m_minTrack);
  RECT client{};
  GetClientRect(m_hWnd, &client);
  m_statusBar.rightEdges = {Width(client) - 110, Width(client) - 50, -1};
}

void CMainFrame::OnShowWindow(bool shown) {
  if (CTarvoScoreboard* scoreboard = Scoreboard()) scoreboard->SetShowingUi(shown);
  if (shown && m_host) m_host->RequestStorageInfo(true);
}

void CMainFrame::SavePosition() {
  RECT r{};
  if (!m_hWnd || !GetWindowRect(m_hWnd, &r)) return;
  CToolkitSettings::Instance().WriteProfileRect(kPlacementSection, kPlacementEntry, r);
}

bool CMainFrame::LoadPosition(int& left, int& top) const {
  RECT r{};
  if (!CToolkitSettings::Instance().GetProfileRect(kPlacementSection, kPlacementEntry, r)) return false;
  left = r.left;
  top = r.top;
  return true;
}

void CMainFrame::PlaceWindow(const RECT& frame) {
  const int screenWidth = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  int x = 0, y = 0;
  const bool stored = LoadPosition(x, y);
  if (x >= screenWidth) x = screenWidth - Width(frame);
  if (y >= screenHeight) y = screenHeight - Height(frame);
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  SetWindowPos(m_hWnd, nullptr, x, y, Width(frame), Height(frame), SWP_NOZORDER | (stored ? 0 : SWP_NOMOVE));
}

void CMainFrame::RefreshTitle() {
  // The frame has no menu bar in the layer: there is none to remove.
  SetWindowTextW(m_hWnd, ProductCaption().c_str());
}

void CMainFrame::LoadPanelTexts() {
  if (m_hWnd) LocalizeWindowTexts(m_hWnd, kPanelSection);
}

LRESULT CMainFrame::OnReloadStrings() {
  RefreshTitle();
  LoadPanelTexts();
  return 0;
}

LRESULT CMainFrame::OnReloadBranding() {
  const bool logged = LogLevelEnabled(3) && !LogLevelEnabled(7);
  LogClient log("MFR");
  if (logged) log.Info(L"OnReloadBranding -- 1");
  RefreshTitle();
  if (logged) log.Info(L"OnReloadBranding -- 2");
  LoadPanelTexts();
  if (logged) {
    log.Info(L"OnReloadBranding -- 3");
    log.Info(L"OnReloadBranding -- END");
  }
  return 0;
}
