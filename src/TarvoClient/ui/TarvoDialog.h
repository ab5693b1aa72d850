// CTarvoDialog is the base of every modal dialog of the agent. It takes its template from the brand
// module first (else the program's), replaces every "%name" caption by the string-table text of the
// dialog's section and the name, paints the brand look (logo header, button band, brand colours, bold
// header static), keeps the dialog inside the work area, and can run as one page of the setup wizard
// against a page controller: Back, Next and Cancel are laid out, the button that ended the page decides
// the next state, and the window rectangle is handed on so that the next page opens in the same place.
//
//   CTarvoDialog page(IDD_PAGE, FALSE, TRUE, parent);
//   page.SetPageController(&controller);
//   BOOL finished = FALSE;
//   int state = page.RunWizardPage(&finished, 3, 4, 2);  // 4 after Next, 2 after Back, -1 cancelled
//
// UI thread only: the thread that made the dialog runs it, and its entry points check that.
#pragma once

#include <string>
#include <vector>

#include "Core/ThreadChecker.h"
#include "afxwin.h"

class CAccountHandlerCallback;

// Control ids with a meaning to the base.
constexpr int IDC_WIZARD_BACK = 1092;
constexpr int IDC_LARGE_FONT_STATIC = 1095;
constexpr int IDC_HEADLINE = 1097;
constexpr int IDC_PLACEHOLDER = 1116;
constexpr int IDC_CLOSE_BUTTON = 1291;
constexpr int IDC_TRANSPARENT_STATIC1 = 1307;
constexpr int IDC_TRANSPARENT_STATIC2 = 1316;
// The private message that re-applies the string table to an open dialog.
constexpr UINT WM_LOAD_DIALOG_STRINGS = WM_USER + 303;
// The timer that shows the page warning once a wizard page is visible.
constexpr UINT_PTR kPageWarningTimer = 9;

class CTarvoDialog : public CDialog {
 public:
  CTarvoDialog(UINT dialogId, BOOL branded, BOOL wizard, HWND parent);
  ~CTarvoDialog() override;

  // Loads and localises the template (brand module, then the program's), then runs it.
  INT_PTR DoModal() override;
  // The same template made without a modal run (a child form inside the parent when the template says
  // WS_CHILD); a brand's template takes its controls' pictures from the brand module too. FALSE when
  // neither module has the template.
  BOOL Create(HWND parent) override;
  bool DoModalOK() { return DoModal() == IDOK; }
  // Not a wizard page: the DoModal result. A wizard page ended with OK gives previousState after Back
  // and nextState after Next (*finished := the finish flag); anything else -1 with *finished := 0.
  int RunWizardPage(BOOL* finished, int state, int nextState, int previousState);

  void SetPageController(CAccountHandlerCallback* controller) { m_pPageController = controller; }
  CAccountHandlerCallback* GetPageController() const { return m_pPageController; }

  // The operations derived dialogs override, in slot order (after those of CDialog).
  HBRUSH OnCtlColor(HDC dc, HWND control, UINT kind) override;
  BOOL OnEraseBkgnd(HDC dc) override;
  virtual int GetPageFlag2();  // page attributes 2, 0, 1 and 3 of the page state; 0 without a controller
  virtual int GetPageFlag0();
  virtual int GetPageFlag1();
  virtual int GetPageFlag3();
  // The yes/no question asked before the dialog is cancelled; empty for none.
  virtual std::wstring GetCancelConfirmation() { return std::wstring(); }
  // Whether the controller's pending error is shown once the page is visible.
  virtual BOOL HasPageWarning() { return TRUE; }
  virtual std::wstring GetStringSection();
  virtual COLORREF GetControlTextColor(int controlId);
  virtual COLORREF GetBackgroundColor();

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void OnOK() override;
  void OnCancel() override;
  void OnTimer(UINT_PTR id) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnBack();

  // Button texts from the string table; each does nothing when the control is missing.
  void SetNextButtonText();
  void SetFinishButtonText();
  void SetCloseButtonText();
  void SetOkButtonText();
  void EnableOkButton(BOOL enable);
  void DisableBackButton();
  void MakeTopmostAppWindow();
  void BringToFront();
  // The child's window rectangle in the dialog's client coordinates.
  RECT GetChildRectInParent(HWND child) const;

  // Finds, localises and attaches the template (id 0: the one already attached); false when there is
  // none in the module (null: the resource module).
  bool LoadTemplate(UINT dialogId, HWND parent, HMODULE module);
  // The localised copy of the template (kept by the dialog), or the template itself when it is not an
  // extended one.
  const void* LocalizeTemplate(const void* dialogTemplate, size_t size);
  // Applies the string table to the dialog and every descendant window.
  void LoadDialogStrings();

  int GetNavigationResult() const { return m_navigationResult; }
  BOOL GetFinishFlag() const { return m_finishFlag; }

 protected:
  int GetButtonAreaHeight();
  void ShowPageWarning();
  void SaveWindowRect();
  void LayOutButtons();
  void GrowToHoldContent();
  void SetButtonText(int id, const wchar_t* key);

  UINT m_dialogId;
  HWND m_parent;
  BOOL m_branded;
  BOOL m_wizard;
  CAccountHandlerCallback* m_pPageController = nullptr;  // borrowed
  int m_pageState = 0;
  int m_navigationResult = 0;
  BOOL m_finishFlag = FALSE;
  HBRUSH m_headerBrush = nullptr;
  HBRUSH m_buttonBandBrush = nullptr;
  HBRUSH m_backgroundBrush = nullptr;
  COLORREF m_backgroundColor = 0xFFFFFF;
  HBITMAP m_logo = nullptr;
  HICON m_icon = nullptr;
  HFONT m_headerFont = nullptr;
  HFONT m_largeFont = nullptr;
  HBITMAP m_headerBitmap = nullptr;       // none of the program's pages loads them; derived pages may
  HBITMAP m_placeholderBitmap = nullptr;
  HWND m_headerStatic = nullptr;
  std::vector<WORD> m_localizedTemplate;  // empty: no localised copy
  CThreadChecker m_thread;                // the user-interface thread that made the dialog
};

// The child's rectangle in the parent's client coordinates.
RECT ChildRectInParent(HWND parent, HWND child);
// The brand's header band across the top of a client area width pixels wide: a rectangle as high as the
// logo, filled with the header brush and outlined in brand colour 7, a line right of the logo in brand
// colour 11 (a geometric pen with the end caps, PS_ENDCAP_*) and a line under the band in brand colour 10.
void DrawBrandHeaderBand(HDC dc, int width, SIZE logo, HBRUSH headerBrush, int dividerCaps);
// Shifts the window into the desktop less the taskbar strip, keeping its size.
void FitWindowToWorkArea(HWND window);
// Every descendant window of the parent whose text starts with "%" gets the string-table text of the
// key after the "%" in the section (or of the key alone) in place of it.
void LocalizeWindowTexts(HWND parent, const std::wstring& section);
// Makes the window the foreground window, across threads when the foreground belongs to another.
void ForceForegroundWindow(HWND window);
// Scaled pixels (left and right / 1.5, top and bottom / 1.625, truncated) through MapDialogRect.
void DialogUnitsFromScaledPixels(HWND dialog, RECT* rect);
