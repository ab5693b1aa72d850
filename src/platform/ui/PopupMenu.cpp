// The popup menu over QMenu.
#include "win_popupmenu.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPixmap>
#include <QStyleOptionMenuItem>
#include <algorithm>
#include <cstdlib>

#include "WindowsInternal.h"

namespace platform::ui {
namespace {

// Shows a popup menu made from a list of entries and returns the id of the chosen row, or 0. The
// menu runs inside RunModalLoop, so that a quit can close it while it is open. For tests, an
// installed function can answer in the user's place, and ShownMenus reports what the open menus
// really paint, row by row.
std::function<UINT(const std::vector<PopupMenuEntry>&, int)>& MenuUser() {
  static std::function<UINT(const std::vector<PopupMenuEntry>&, int)> user;
  return user;
}

// The menus the layer shows; the tests read their rows through the style's own measure of a row.
class LayerMenu : public QMenu {
 public:
  using QMenu::QMenu;
  // QMenu keeps initStyleOption protected, so only a derived class can hand out a row's option.
  QStyleOptionMenuItem RowOption(QAction* action) const {
    QStyleOptionMenuItem option;
    initStyleOption(&option, action);
    return option;
  }
};

void Fill(QMenu& menu, const std::vector<PopupMenuEntry>& entries, int defaultIndex) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const PopupMenuEntry& entry = entries[i];
    const QString text = QString::fromStdWString(entry.text);
    if (entry.kind == PopupMenuEntry::kSeparator) {
      menu.addSeparator();
    } else if (entry.kind == PopupMenuEntry::kSubmenu) {
      // The parent menu owns the submenu and deletes it with itself; MenuDepth also counts along
      // this chain of parents.
      auto* submenu = new LayerMenu(text, &menu);
      menu.addMenu(submenu);
      // The default index counts the entries of the outermost list only, so no row of a submenu
      // can match -1.
      Fill(*submenu, entry.children, -1);
    } else {
      QAction* action = menu.addAction(text);
      // The id travels with the action and is read back once the menu has closed.
      action->setData(static_cast<uint>(entry.id));
      auto* bitmap = static_cast<HGDIOBJ__*>(static_cast<void*>(entry.bitmap));
      if (bitmap && bitmap->kind == HGDIOBJ__::Bitmap && !bitmap->image.isNull())
        action->setIcon(QIcon(QPixmap::fromImage(bitmap->image)));
      // The index counts all entries, separators and submenus included, but only a plain row can
      // become the default.
      if (static_cast<int>(i) == defaultIndex) {
        QFont bold = action->font();
        bold.setBold(true);
        action->setFont(bold);
        menu.setDefaultAction(action);
      }
    }
  }
}

}  // namespace

UINT TrackPopupMenu(const std::vector<PopupMenuEntry>& entries, HWND owner, int defaultIndex) {
  // The test's answer comes before any window or Qt application is needed.
  if (MenuUser()) return MenuUser()(entries, defaultIndex);
  EnsureApplication();
  HWND__* window = LiveWindow(owner);
  LayerMenu menu(window ? window->widget : nullptr);
  Fill(menu, entries, defaultIndex);
  // Stays null when the menu is dismissed, closed by a quit, or never run because a quit was
  // already waiting; each of these returns 0.
  QAction* chosen = nullptr;
  RunModalLoop([&] { chosen = menu.exec(QCursor::pos()); }, [&] { menu.close(); });
  return chosen ? static_cast<UINT>(chosen->data().toUInt()) : 0;
}

void test::SetPopupMenuUser(std::function<UINT(const std::vector<PopupMenuEntry>&, int)> user) {
  // Setting an empty function brings the real menu back.
  MenuUser() = std::move(user);
}

namespace {

// The right and bottom edges lie just outside, unlike QRect::right(): x 10 with width 5 gives 15,
// not 14.
RECT ToRect(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// The label as drawn: "&" marks the next character as the mnemonic, "&&" draws one "&".
std::wstring DrawnLabel(const QString& text) {
  std::wstring out;
  const std::wstring raw = text.toStdWString();
  for (size_t i = 0; i < raw.size(); ++i) {
    // Skips the mark and keeps what follows, so "E&xit" becomes "Exit" and "A&&B" becomes "A&B". A
    // lone "&" at the very end is dropped.
    if (raw[i] == L'&' && i + 1 < raw.size()) ++i;
    else if (raw[i] == L'&') continue;
    out += raw[i];
  }
  return out;
}

// The sum over the three color channels, from 0 for equal colors to 765 between black and white.
int Distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// Whether the row's picture column (its part inside the menu's frame), as the menu paints it, holds more
// than its ground: a dozen pixels that stand out from the ground at the row's right end.
bool PictureDrawn(const QImage& row, int column) {
  if (row.isNull() || row.width() < 4) return false;
  // The ground is sampled near the right end at half height, away from the picture column; rows
  // under 4 pixels wide are refused above.
  const QRgb ground = row.pixel(row.width() - 2, row.height() / 2);
  int standing = 0;
  for (int y = 0; y < row.height(); ++y)
    for (int x = 0; x < std::min(column, row.width()); ++x) standing += Distance(row.pixel(x, y), ground) > 90;
  return standing >= 12;
}

int MenuDepth(const QWidget* menu) {
  int depth = 0;
  // The menu itself is not counted, so an outermost menu has depth 0 and its submenu 1.
  for (const QWidget* up = menu->parentWidget(); up; up = up->parentWidget()) depth += dynamic_cast<const LayerMenu*>(up) != nullptr;
  return depth;
}

}  // namespace

std::vector<test::ShownMenu> test::ShownMenus() {
  std::vector<std::pair<int, const LayerMenu*>> open;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (const auto* menu = dynamic_cast<const LayerMenu*>(widget); menu && menu->isVisible())
      open.push_back({MenuDepth(menu), menu});
  // Outer menus come before their submenus; those of equal depth keep the order Qt listed them in.
  std::stable_sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ShownMenu> shown;
  for (const auto& [depth, menu] : open) {
    ShownMenu seen;
    const QRect frame = menu->geometry();
    seen.rect = ToRect(frame);
    // What the menu paints now (the screen may not have taken its latest drawing yet).
    const QImage picture = const_cast<LayerMenu*>(menu)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (QAction* action : menu->actions()) {
      if (!action->isVisible()) continue;
      ShownMenuRow row;
      const QRect at = menu->actionGeometry(action);
      // The row's place is relative to the menu, and the menu's corner moves it to screen
      // coordinates.
      row.rect = ToRect(at.translated(frame.topLeft()));
      row.separator = action->isSeparator();
      row.submenu = action->menu() != nullptr;
      row.enabled = action->isEnabled();
      row.checked = action->isCheckable() && action->isChecked();
      row.isDefault = menu->defaultAction() == action;
      // Separators keep the default text, cut and picture values.
      if (!row.separator) {
        row.text = DrawnLabel(action->text());
        const QStyleOptionMenuItem option = menu->RowOption(action);
        const QFontMetrics metrics(option.font);
        // What follows a tab is the shortcut, which is not part of the label measured.
        const QString label = option.text.section(QLatin1Char('\t'), 0, 0);
        const QSize need = menu->style()->sizeFromContents(
            QStyle::CT_MenuItem, &option, metrics.size(Qt::TextShowMnemonic, label), menu);
        // A row counts as cut when the style wants more width than it got, or when it reaches
        // outside the menu's frame.
        row.cut = need.width() > at.width() || !frame.contains(at.translated(frame.topLeft()));
        const int border = menu->style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, menu) + 1;
        // The frame's own pixels are left out, as they would stand out from the ground and pass
        // for a picture.
        const QRect inside = at & picture.rect().adjusted(border, border, -border, -border);
        // The column is at least 16 + 2 = 18 pixels wide, even when the menu reports no icon
        // width; with icons of 24 it is 26.
        row.picture = PictureDrawn(picture.copy(inside), std::max(option.maxIconWidth, 16) + 2);
      }
      seen.rows.push_back(std::move(row));
    }
    shown.push_back(std::move(seen));
  }
  return shown;
}

}  // namespace platform::ui
