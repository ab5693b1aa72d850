// A real X display for the tests of windows as a person meets them: Xvfb (1280x1024, 24 bits) on a free
// display number, the openbox window manager on it (frames, placement, the work area) and a notification
// area (trayer, an XEmbed tray at the bottom edge), with the process's user interface pointed at it.
// Made before the process's first window: the interface picks its screen once, when its application is
// made, so a test that uses it runs in a process of its own (its suite's name ends in "OnScreen", and
// tests/support/kept_alone.txt lists it).
//
//   XDisplay display;
//   if (!display.Available()) GTEST_SKIP() << display.Reason();
//   ... open the window as the program does ...
//   platform::ui::test::SaveScreenPicture(ScreenshotPath("MainWindow").c_str());
//
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tarvo::test {

class XDisplay {
 public:
  // Starts the server, the window manager and the tray, and points DISPLAY and QT_QPA_PLATFORM at them;
  // each is ready (owns its selection) when this returns. Not available when a program is missing or the
  // server did not start (Reason() says which). Under ThreadSanitizer no display is made.
  XDisplay();
  // Ends them and restores the environment it changed.
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool Available() const { return !m_display.empty(); }
  // Why the display is not available.
  const std::string& Reason() const { return m_reason; }
  // ":<n>".
  const std::string& Name() const { return m_display; }

 private:
  bool WaitForOwner(const char* selection);
  bool WaitForWorkAreaBelowTray();
  void SaveEnvironment(const char* name);
  void Stop();

  pid_t m_server = -1;
  std::vector<pid_t> m_helpers;
  std::string m_display;
  std::string m_reason;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};

// Where a window test saves its screenshot: <build>/screenshots/<name>.png (the folder made as needed).
std::string ScreenshotPath(const std::string& name);

}  // namespace tarvo::test
