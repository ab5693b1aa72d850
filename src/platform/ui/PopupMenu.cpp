// The popup menu over QMenu.
#include "win_popupmenu.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QPixmap>

#include "WindowsInternal.h"

namespace platform::ui {
namespace {

std::function<UINT(const std::vector<PopupMenuEntry>&, int)>& MenuUser() {
  static std::function<UINT(const std::vector<PopupMenuEntry>&, int)> user;
  return user;
}

void Fill(QMenu& menu, const std::vector<PopupMenuEntry>& entries, int defaultIndex) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const PopupMenuEntry& entry = entries[i];
    const QString text = QString::fromStdWString(entry.text);
    if (entry.kind == PopupMenuEntry::kSeparator) {
      menu.addSeparator();
    } else if (entry.kind == PopupMenuEntry::kSubmenu) {
      Fill(*menu.addMenu(text), entry.children, -1);
    } else {
      QAction* action = menu.addAction(text);
      action->setData(static_cast<uint>(entry.id));
      auto* bitmap = static_cast<HGDIOBJ__*>(static_cast<void*>(entry.bitmap));
      if (bitmap && bitmap->kind == HGDIOBJ__::Bitmap && !bitmap->image.isNull())
        action->setIcon(QIcon(QPixmap::fromImage(bitmap->image)));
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
  if (MenuUser()) return MenuUser()(entries, defaultIndex);
  EnsureApplication();
  HWND__* window = LiveWindow(owner);
  QMenu menu(window ? window->widget : nullptr);
  Fill(menu, entries, defaultIndex);
  QAction* chosen = nullptr;
  RunModalLoop([&] { chosen = menu.exec(QCursor::pos()); }, [&] { menu.close(); });
  return chosen ? static_cast<UINT>(chosen->data().toUInt()) : 0;
}

void test::SetPopupMenuUser(std::function<UINT(const std::vector<PopupMenuEntry>&, int)> user) {
  MenuUser() = std::move(user);
}

}  // namespace platform::ui
