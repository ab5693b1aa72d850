// The checks every test of a window on a real X display (XDisplay.h) makes of what a person sees: the
// window inside the screen, every shown control inside the window, each text whole and clear of the
// others and no list scrolling sideways; then the screenshot of the window as the display shows it, to
// be looked at.
//
//   XDisplay display;
//   ... open the window as the program does ...
//   ExpectWindowLooksRight(window, "MainWindow");
//
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "XDisplay.h"
#include "win_framewindow.h"
#include "win_sysinfo.h"
#include "win_window.h"

namespace tarvo::test {

inline std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

inline std::string Describe(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

inline bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

// Whether the rectangles share more than a sliver (anti-aliased edges may touch).
inline bool Overlap(const RECT& a, const RECT& b, int slack = 2) {
  const LONG width = std::min(a.right, b.right) - std::max(a.left, b.left);
  const LONG height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return width > slack && height > slack;
}

// What is wrong with the window as shown, one line a finding; empty when nothing is.
inline std::vector<std::string> WindowFindings(HWND window) {
  std::vector<std::string> findings;
  RECT frame{};
  if (!GetWindowRect(window, &frame)) return {"the window is gone"};
  const RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (!Inside(frame, screen)) findings.push_back("window " + Describe(frame) + " outside the screen " + Describe(screen));

  // Controls, in screen coordinates, against the window's client area.
  RECT client{};
  GetClientRect(window, &client);
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  const RECT area = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
  struct Walk {
    RECT area;
    std::vector<std::string>* findings;
  } walk{area, &findings};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM param) -> BOOL {
        auto* w = reinterpret_cast<Walk*>(param);
        RECT r{};
        if (IsWindowVisible(child) && GetWindowRect(child, &r) && r.right > r.left && r.bottom > r.top && !Inside(r, w->area))
          w->findings->push_back("control " + std::to_string(GetDlgCtrlID(child)) + " at " + Describe(r) +
                                 " outside the window's client area " + Describe(w->area));
        if (IsWindowVisible(child) && platform::ui::test::ScrollsSideways(child))
          w->findings->push_back("list " + std::to_string(GetDlgCtrlID(child)) +
                                 " shows a horizontal scroll bar: its columns are wider than the list");
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));

  const std::vector<platform::ui::test::PaintedText> texts = platform::ui::test::ShownTexts(window);
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto& a = texts[i];
    if (a.clipped) findings.push_back("text \"" + Narrow(a.text) + "\" at " + Describe(a.rect) + " is cut");
    if (!Inside(a.rect, client))
      findings.push_back("text \"" + Narrow(a.text) + "\" at " + Describe(a.rect) + " lies outside the window");
    for (size_t j = i + 1; j < texts.size(); ++j)
      if (Overlap(a.rect, texts[j].rect))
        findings.push_back("texts \"" + Narrow(a.text) + "\" at " + Describe(a.rect) + " and \"" + Narrow(texts[j].text) +
                           "\" at " + Describe(texts[j].rect) + " lie over each other");
  }
  return findings;
}

// What is wrong with a branded dialog's bands: its header band is bandHeight pixels high (the logo's
// height) and holds the header static 1097; every other shown control lies between the header band and
// the band behind the dialog's buttons (from the first of OK, Cancel and Close: its top less half of
// its height / 1.3), or wholly inside the button band. Empty when nothing is.
inline std::vector<std::string> BandFindings(HWND window, int bandHeight) {
  std::vector<std::string> findings;
  auto clientRect = [window](HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    ScreenToClient(window, &corners[0]);
    ScreenToClient(window, &corners[1]);
    return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  };
  RECT client{};
  GetClientRect(window, &client);
  LONG buttonBand = client.bottom;
  for (int id : {1, 2, 1291}) {
    HWND button = GetDlgItem(window, id);
    if (!button) continue;
    const RECT r = clientRect(button);
    buttonBand = r.top - static_cast<int>((r.bottom - r.top) / 1.3) / 2;
    break;
  }
  HWND header = GetDlgItem(window, 1097);
  if (header && IsWindowVisible(header)) {
    const RECT r = clientRect(header);
    if (r.top < 0 || r.bottom > bandHeight)
      findings.push_back("header static at " + Describe(r) + " runs out of the header band (0 to " +
                         std::to_string(bandHeight) + ")");
  }
  std::vector<HWND> children;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM param) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  for (HWND child : children) {
    const int id = GetDlgCtrlID(child);
    if (GetParent(child) != window || !IsWindowVisible(child) || id == 1097 || id == 1 || id == 2 || id == 1092 ||
        id == 1291)
      continue;
    const RECT r = clientRect(child);
    if (r.right <= r.left || r.bottom <= r.top) continue;
    // A control wholly inside the button band (another button beside OK) belongs there.
    if (r.top <= bandHeight || (r.bottom > buttonBand && r.top < buttonBand))
      findings.push_back("control " + std::to_string(id) + " at " + Describe(r) + " is not between the header band (to " +
                         std::to_string(bandHeight) + ") and the button band (from " + std::to_string(buttonBand) + ")");
  }
  return findings;
}

inline void ExpectBandsClear(HWND window, int bandHeight, const std::string& name) {
  std::string all;
  for (const std::string& finding : BandFindings(window, bandHeight)) all += "\n  " + finding;
  EXPECT_TRUE(all.empty()) << name << ":" << all;
}

// Expects no findings, and saves the screenshot of the window as the display shows it:
// <build>/screenshots/<name>.png.
inline void ExpectWindowLooksRight(HWND window, const std::string& name) {
  for (int i = 0; i < 10; ++i) platform::ui::ProcessEvents(20);
  const std::vector<std::string> findings = WindowFindings(window);
  std::string all;
  for (const std::string& finding : findings) all += "\n  " + finding;
  EXPECT_TRUE(findings.empty()) << name << ":" << all;
  const std::string path = ScreenshotPath(name);
  EXPECT_TRUE(platform::ui::test::SaveScreenPicture(std::wstring(path.begin(), path.end()).c_str(), window)) << path;
}

}  // namespace tarvo::test
