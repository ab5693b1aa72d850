// What the user-interface tests share: Qt's offscreen screen, a fresh string table with the English
// texts the dialogs show, the neutral brand, client settings for the don't-show choices, and dialogs
// registered as resources of the test program. A dialog under test runs modally; its script runs inside
// the modal loop, and a guard timer ends a dialog that a failed script left open.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../config/ConfigTestSupport.h"
#include "WindowChecks.h"
#include "XDisplay.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/StringTable.h"
#include "ui/BrandPicture.h"
#include "ui/DialogTemplate.h"
#include "win_framewindow.h"
#include "win_resource.h"
#include "win_window.h"

namespace tarvo::test {

// A dialog template registered as a resource of the test program while the object lives.
class RegisteredDialog {
 public:
  RegisteredDialog(UINT id, std::vector<WORD> units) : m_units(std::move(units)) {
    m_entry = TARVO_RESOURCE_DATA(5, id, m_units.data(), m_units.size() * 2);
    platform::RegisterResources(this, &m_entry, 1);
  }
  ~RegisteredDialog() { platform::UnregisterResources(this); }

 private:
  std::vector<WORD> m_units;
  platform::ResourceEntry m_entry;
};

// The height of the brand's basic logo, that of the header band of branded dialogs and the settings
// sheet; 0 without a logo.
inline int BrandsBasicLogoHeight() {
  CBrandPicture logo;
  BITMAP bitmap{};
  if (!Brand() || !Brand()->LoadLogo(logoBasic, logo) || !GetObjectW(logo.GetBitmap(), sizeof bitmap, &bitmap)) return 0;
  return bitmap.bmHeight;
}

class UiTest : public ConfigTest {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ConfigTest::SetUp();
    m_table = std::make_unique<__StringTable>();
    LoadBuiltInStrings();
    for (const auto& [key, text] : kEnglish) SetUIString(key, text);
    m_brand = std::make_unique<CBrandLoader>();
    m_settings = std::make_unique<CClientConfiguration>();
    SetClientSettings(m_settings.get());
  }
  void TearDown() override {
    SetClientSettings(nullptr);
    m_settings.reset();
    m_brand.reset();
    m_table.reset();
    platform::ui::test::SetLogPixels(0);
    platform::ui::test::SetTaskbarRect(nullptr);
    ConfigTest::TearDown();
  }

  // The English texts of the interface's keys.
  static inline const std::vector<std::pair<std::wstring, std::wstring>> kEnglish = {
      {L"common.ok", L"OK"},
      {L"common.close", L"Close"},
      {L"ui.dialog.wizard.next", L"Next >>"},
      {L"ui.dialog.wizard.back", L"<< Back"},
      {L"ui.dialog.wizard.finish", L"Finish"},
      {L"ui.dialog.wizard.cancel", L"Cancel"},
      {L"ui.dialog.messagebox.dont_show", L"Don't show this message again."},
      {L"ui.dialog.messagebox.more", L"%button% (%count% more)"},
      {L"ui.main.onlinefor.hours", L"%hours% hours"},
      {L"ui.main.onlinefor.hour", L"%hours% hour"},
      {L"ui.main.onlinefor.minutes", L"%minutes% minutes"},
      {L"ui.main.onlinefor.minute", L"%minutes% minute"},
      {L"ui.main.onlinefor.seconds", L"%seconds% seconds"},
      {L"ui.main.onlinefor.second", L"%seconds% second"},
  };

  // For a test of a window on a real display (XDisplay.h), after SetUp: the display's screen instead of
  // the offscreen one, and the agent's own brand (the "tarvo.brand" beside the test program) instead of
  // the one the fixture loaded. False when the brand did not load.
  bool ShowOnTheDisplayWithTheAgentsBrand() {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    m_brand.reset();
    m_brand = std::make_unique<CBrandLoader>();
    platform::test::SetStringResource(nullptr, 2, L"tarvo.brand");
    return m_brand->LoadBrand();
  }

  static int BasicLogoHeight() { return BrandsBasicLogoHeight(); }

  std::unique_ptr<__StringTable> m_table;
  std::unique_ptr<CBrandLoader> m_brand;
  std::unique_ptr<CClientConfiguration> m_settings;
};

// A fixture on a real X display (XDisplay.h) instead of the offscreen screen, for the tests that look at
// a window as a person sees it and save its screenshot. The interface picks its screen once a process:
// the test skips when an earlier test of the process already made the interface (its suite's name ends
// in "OnScreen" and tests/support/kept_alone.txt lists it, so CTest runs it alone).
template <class Base>
class OnScreen : public Base {
 protected:
  void SetUp() override {
    if (platform::ui::test::InterfaceStarted()) GTEST_SKIP() << "the interface of this process already has its screen";
    m_display = std::make_unique<XDisplay>();
    if (!m_display->Available()) GTEST_SKIP() << m_display->Reason();
    Base::SetUp();
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    m_set = true;
  }
  void TearDown() override {
    if (m_set) Base::TearDown();
    m_display.reset();
  }
  // Saves what the screen shows of the window (its frame as the window manager drew it) as
  // <build>/screenshots/<name>.png.
  bool SaveScreenshot(HWND window, const std::string& name) {
    for (int i = 0; i < 20; ++i) platform::ui::ProcessEvents(20);
    const std::string path = ScreenshotPath(name);
    return platform::ui::test::SaveScreenPicture(std::wstring(path.begin(), path.end()).c_str(), window);
  }

 private:
  std::unique_ptr<XDisplay> m_display;
  bool m_set = false;
};

// The window's text.
inline std::wstring TextOf(HWND window) {
  wchar_t buffer[1024] = {0};
  GetWindowTextW(window, buffer, 1024);
  return buffer;
}

// What each child window shows, in the order of the children (the widgets' own texts: a group box's
// title, a button's caption, a static's text).
inline std::vector<std::wstring> ShownTexts(HWND parent) {
  std::vector<std::wstring> texts;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM list) {
        reinterpret_cast<std::vector<std::wstring>*>(list)->push_back(platform::ui::test::ShownText(child));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// The texts a window and its children show that are still a template's "%name" caption. A settings
// page's own title is not shown (its tab's is): ownTitle false leaves it out.
inline std::vector<std::wstring> RawCaptions(HWND window, bool ownTitle = true) {
  std::vector<std::wstring> raw;
  std::vector<std::wstring> texts = ShownTexts(window);
  if (ownTitle) texts.push_back(platform::ui::test::ShownText(window));
  for (const std::wstring& text : texts)
    if (!text.empty() && text[0] == L'%') raw.push_back(text);
  return raw;
}

// Whether one of the texts is the given one.
inline bool Shows(const std::vector<std::wstring>& texts, const std::wstring& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The list box's lines in their order.
inline std::vector<std::wstring> ListLines(HWND list) {
  std::vector<std::wstring> lines;
  for (LRESULT i = 0; i < SendMessageW(list, LB_GETCOUNT, 0, 0); ++i) {
    wchar_t text[256] = {0};
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    lines.push_back(text);
  }
  return lines;
}

// The colour of a pixel of a window as it shows now (its picture written to the png file and read back);
// 0xFFFFFFFF when the window cannot be shot.
inline COLORREF ShownPixel(HWND window, const std::string& png, int x, int y) {
  std::wstring wide(png.begin(), png.end());
  if (!platform::ui::test::SaveScreenshot(window, wide.c_str())) return 0xFFFFFFFF;
  std::ifstream in(png, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  HBITMAP shot = platform::ui::CreateBitmapFromImageData(bytes.data(), bytes.size());
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, shot);
  COLORREF color = GetPixel(dc, x, y);
  SelectObject(dc, previous);
  DeleteDC(dc);
  DeleteObject(shot);
  return color;
}

inline RECT RectOf(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

// Runs a dialog class with a script: the script runs once the dialog is open (inside its modal loop);
// a guard of 20 seconds ends the dialog with -2 if the script left it open.
template <class Dialog>
class Scripted : public Dialog {
 public:
  template <class... Args>
  explicit Scripted(Args&&... args) : Dialog(std::forward<Args>(args)...) {}
  std::function<void(Scripted&)> script;
  std::function<void(Scripted&)> onInit;

  BOOL OnInitDialog() override {
    BOOL result = Dialog::OnInitDialog();
    if (onInit) onInit(*this);
    PostMessageW(this->m_hWnd, kRunScript, 0, 0);
    SetTimer(this->m_hWnd, kGuard, 20000, nullptr);
    return result;
  }
  void OnTimer(UINT_PTR id) override {
    if (id == kGuard) ::EndDialog(this->m_hWnd, -2);
    else Dialog::OnTimer(id);
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kRunScript) {
      if (script) script(*this);
      return 0;
    }
    return Dialog::WindowProc(message, wParam, lParam);
  }

 private:
  static constexpr UINT kRunScript = WM_APP + 77;
  static constexpr UINT_PTR kGuard = 4242;
};

// Everything a person checks of a window of the program once it is up on the display: no "%name"
// caption left, a title, each picture static showing its picture, a branded dialog's (header static
// 1097 shown) logo band holding the headline and its content kept between the bands, then the window
// inside the screen with its texts whole and apart (WindowChecks.h) and its screenshot <name>.png.
inline void ExpectProgramWindowLooksRight(HWND window, const std::string& name) {
  for (int i = 0; i < 10; ++i) platform::ui::ProcessEvents(20);
  EXPECT_EQ(RawCaptions(window), std::vector<std::wstring>{}) << name;
  EXPECT_FALSE(platform::ui::test::ShownText(window).empty()) << name << ": an empty title";
  if (HWND header = GetDlgItem(window, 1097); header && IsWindowVisible(header)) {
    ExpectBandsClear(window, BrandsBasicLogoHeight(), name);
  }
  EnumChildWindows(
      window,
      [](HWND child, LPARAM) -> BOOL {
        if (platform::ui::test::IsPicture(child) && IsWindowVisible(child)) {
          EXPECT_TRUE(platform::ui::test::ShowsPicture(child)) << "picture " << GetDlgCtrlID(child) << " is empty";
        }
        return TRUE;
      },
      0);
  ExpectWindowLooksRight(window, name);
}

}  // namespace tarvo::test
