// The credits: lines of text that scroll up through a control, and the dialog that shows them.
//
//   CCreditsDialog().DoModal();
//
// CStarWarsCtrl paints on a static of a dialog; the dialog's timer moves it on (Step). UI thread only.
#pragma once

#include <string>
#include <vector>

#include "ui/TarvoDialog.h"
#include "win_markup.h"

constexpr UINT IDD_CREDITS = 293;
constexpr int IDC_CREDITS = 1135;
constexpr UINT_PTR kCreditsTimer = 1135;

class CStarWarsCtrl : public platform::ui::IPaintHandler {
 public:
  CStarWarsCtrl() = default;
  ~CStarWarsCtrl() override;
  CStarWarsCtrl(const CStarWarsCtrl&) = delete;
  CStarWarsCtrl& operator=(const CStarWarsCtrl&) = delete;

  // Binds the static control; null unbinds.
  void Attach(HWND control);
  // The milliseconds between two steps and the pixels of one step (30 and 2 unless set).
  void SetScrollSpeed(int milliseconds) { m_interval = milliseconds; }
  void SetStepSize(int pixels) { m_step = pixels; }
  int GetScrollSpeed() const { return m_interval; }
  void AddTextLine(const std::wstring& line);
  // The lines' colour and the ground the control paints under them (black on white unless set).
  void SetColors(COLORREF text, COLORREF background);
  // Moves the lines up one step; once the last line has left the top, they start again from below.
  void Step();
  int GetOffset() const { return m_offset; }
  const std::vector<std::wstring>& GetLines() const { return m_lines; }

  void Paint(HWND window, HDC dc, const RECT& client) override;

 private:
  HWND m_hWnd = nullptr;
  std::vector<std::wstring> m_lines;
  platform::markup::Element* m_element = nullptr;
  int m_interval = 30;
  int m_step = 2;
  int m_offset = 0;  // pixels the lines have risen from the control's bottom
  COLORREF m_text = RGB(0, 0, 0);
  COLORREF m_background = RGB(255, 255, 255);

  void Rebuild();
};

class CCreditsDialog : public CTarvoDialog {
 public:
  CCreditsDialog() : CTarvoDialog(IDD_CREDITS, TRUE, FALSE, nullptr) {}
  std::wstring GetStringSection() override { return L"ui.dialog.about"; }
  int GetPageFlag2() override { return 0; }
  int GetPageFlag0() override { return 0; }
  int GetPageFlag1() override { return 0; }
  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR id) override;
  CStarWarsCtrl& Credits() { return m_credits; }

 private:
  CStarWarsCtrl m_credits;
};
