// What the tests of popup menus on a real X display (XDisplay.h) share: the display's real pointer,
// moved and clicked as a person does (xdotool), and the checks of an open menu as shown: its rows as
// lines ("Text [picture] [bold]", "---" for a separator, ">" before a submenu), the menu inside the
// screen, each row inside its menu and none cut.
//
//   ASSERT_TRUE(PointerTo(Centre(iconRect)) && PointerClick(3));
//   ... inside the menu's loop: const auto menus = platform::ui::test::ShownMenus();
//   EXPECT_EQ(MenuRowLines(menus[0]), (std::vector<std::string>{"Open", "---", "About..."}));
//   ExpectMenuLooksRight(menus[0]);
//
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "WindowChecks.h"
#include "win_popupmenu.h"

namespace tarvo::test {

// Runs xdotool with the arguments on the display and waits for it; true when it did what it was told.
inline bool RunXdotool(const std::vector<std::string>& args) {
  std::string command = "xdotool";
  for (const std::string& a : args) command += " " + a;
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Moves the display's pointer to the point on the screen.
inline bool PointerTo(POINT at) { return RunXdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)}); }
// Clicks a button where the pointer is: 1 the left, 3 the right.
inline bool PointerClick(int button) { return RunXdotool({"click", std::to_string(button)}); }

inline std::string MenuRowLine(const platform::ui::test::ShownMenuRow& row) {
  if (row.separator) return "---";
  std::string line = (row.submenu ? ">" : "") + Narrow(row.text);
  if (row.picture) line += " [picture]";
  if (row.isDefault) line += " [bold]";
  if (!row.enabled) line += " [disabled]";
  if (row.checked) line += " [checked]";
  return line;
}

inline std::vector<std::string> MenuRowLines(const platform::ui::test::ShownMenu& menu) {
  std::vector<std::string> lines;
  for (const auto& row : menu.rows) lines.push_back(MenuRowLine(row));
  return lines;
}

// What is wrong with an open menu as shown, one line a finding: outside the screen, a row outside the
// menu, a row whose text is cut.
inline std::vector<std::string> MenuFindings(const platform::ui::test::ShownMenu& menu) {
  std::vector<std::string> findings;
  const RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (!Inside(menu.rect, screen)) findings.push_back("menu " + Describe(menu.rect) + " outside the screen");
  for (const auto& row : menu.rows) {
    if (!Inside(row.rect, menu.rect)) findings.push_back("row \"" + Narrow(row.text) + "\" outside its menu");
    if (row.cut) findings.push_back("row \"" + Narrow(row.text) + "\" at " + Describe(row.rect) + " is cut");
  }
  return findings;
}

inline void ExpectMenuLooksRight(const platform::ui::test::ShownMenu& menu) {
  std::string all;
  for (const std::string& finding : MenuFindings(menu)) all += "\n  " + finding;
  EXPECT_TRUE(all.empty()) << all;
}

}  // namespace tarvo::test
