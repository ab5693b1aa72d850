// The HTML view over QTextBrowser: rich text only, so nothing in a page can run.
#include <QFile>
#include <QTextBrowser>
#include <QUrl>

#include "WindowsInternal.h"
#include "win_path.h"

namespace platform::ui {
namespace {

QTextBrowser* BrowserOf(HWND view) {
  HWND__* w = LiveWindow(view);
  return w && w->kind == HWND__::HtmlView ? qobject_cast<QTextBrowser*>(w->widget) : nullptr;
}

// A browser that resolves nothing outside the page: no images or style sheets from the network or
// from other files.
class LocalOnlyBrowser : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

}  // namespace

HWND CreateHtmlView(HWND dialog, int id, const RECT& rect) {
  HWND__* parent = LiveWindow(dialog);
  if (!parent || parent->kind != HWND__::Dialog || !parent->widget) return nullptr;
  auto* view = new HWND__(HWND__::HtmlView);
  view->parent = dialog;
  view->id = id;
  view->style = WS_CHILD | WS_VISIBLE;
  auto* browser = new LocalOnlyBrowser(parent->widget);
  browser->setOpenLinks(false);
  browser->setOpenExternalLinks(false);
  browser->setReadOnly(true);
  browser->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  browser->show();
  view->widget = browser;
  parent->children.push_back(view);
  AddWindow(view);
  return view;
}

void SetHtmlViewContent(HWND view, const std::wstring& html) {
  if (QTextBrowser* browser = BrowserOf(view)) browser->setHtml(QString::fromStdWString(html));
}

bool LoadHtmlViewFile(HWND view, const std::wstring& path) {
  QTextBrowser* browser = BrowserOf(view);
  if (!browser) return false;
  std::wstring windowsPath = path;
  if (windowsPath.rfind(L"file:", 0) == 0) {
    // file:///C:/folder/page.html
    windowsPath = QUrl(QString::fromStdWString(path)).toLocalFile().toStdWString();
    if (windowsPath.size() > 2 && windowsPath[0] == L'/' && windowsPath[2] == L':') windowsPath.erase(0, 1);
  }
  std::string posix;
  if (!MapToPosixPath(windowsPath.c_str(), posix)) return false;
  QFile file(QString::fromStdString(posix));
  if (!file.open(QIODevice::ReadOnly)) return false;
  browser->setHtml(QString::fromUtf8(file.readAll()));
  return true;
}

std::wstring HtmlViewText(HWND view) {
  QTextBrowser* browser = BrowserOf(view);
  return browser ? browser->toPlainText().toStdWString() : std::wstring();
}

}  // namespace platform::ui
