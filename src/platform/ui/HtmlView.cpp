// The HTML view over QTextBrowser: rich text without scripts, without resource loading and without
// link navigation; printing through QPrinter.
#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include "WindowsInternal.h"
#include "win_htmlview.h"
#include "win_path.h"

namespace {

std::string g_printFile;

// A browser that loads no resource: a page that names an image or a style sheet gets nothing.
class QuietBrowser : public QTextBrowser {
 public:
  explicit QuietBrowser(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
  }
  QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

QuietBrowser* BrowserOf(HWND view) {
  HWND__* w = platform::ui::LiveWindow(view);
  return w && w->kind == HWND__::HtmlView ? static_cast<QuietBrowser*>(w->widget) : nullptr;
}

}  // namespace

HWND CreateHtmlView(HWND placeholder) {
  HWND__* place = platform::ui::LiveWindow(placeholder);
  HWND__* dialog = place ? platform::ui::LiveWindow(place->parent) : nullptr;
  if (!place || !dialog || !place->widget || !dialog->widget) return nullptr;
  auto* view = new HWND__(HWND__::HtmlView);
  view->parent = dialog;
  view->id = place->id;
  view->style = WS_CHILD | WS_VISIBLE;
  auto* browser = new QuietBrowser(place->widget->parentWidget());
  browser->setGeometry(place->widget->geometry());
  browser->setFont(place->widget->font());
  browser->setVisible(true);
  view->widget = browser;
  place->widget->setVisible(false);
  dialog->children.push_back(view);
  platform::ui::AddWindow(view);
  return view;
}

void HtmlViewSetHtml(HWND view, const std::wstring& html) {
  if (QuietBrowser* browser = BrowserOf(view)) browser->setHtml(QString::fromStdWString(html));
}

bool HtmlViewLoadFile(HWND view, const std::wstring& path) {
  QuietBrowser* browser = BrowserOf(view);
  if (!browser) return false;
  std::wstring windowsPath = path;
  if (windowsPath.rfind(L"file:", 0) == 0) {
    // file:///C:/folder/page.html
    windowsPath = QUrl(QString::fromStdWString(path)).toLocalFile().toStdWString();
    if (windowsPath.size() > 2 && windowsPath[0] == L'/' && windowsPath[2] == L':') windowsPath.erase(0, 1);
  }
  std::string posix;
  if (!platform::MapToPosixPath(windowsPath.c_str(), posix)) return false;
  QFile file(QString::fromStdString(posix));
  if (!file.open(QIODevice::ReadOnly)) return false;
  browser->setHtml(QString::fromUtf8(file.readAll()));
  return true;
}

std::wstring HtmlViewGetText(HWND view) {
  QuietBrowser* browser = BrowserOf(view);
  return browser ? browser->toPlainText().toStdWString() : std::wstring();
}

bool HtmlViewPrint(HWND view, const std::wstring& header, const std::wstring& footer) {
  QuietBrowser* browser = BrowserOf(view);
  if (!browser) return false;
  QPrinter printer;
  if (!g_printFile.empty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(g_printFile));
  }
  std::unique_ptr<QTextDocument> document(browser->document()->clone());
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  QRectF page = printer.pageRect(QPrinter::DevicePixel);
  const qreal band = painter.fontMetrics().height() * 2.0;
  QRectF body(0, band, page.width(), page.height() - 2 * band);
  document->documentLayout()->setPaintDevice(&printer);
  document->setPageSize(body.size());
  int pages = document->pageCount();
  for (int i = 0; i < pages; ++i) {
    if (i > 0) printer.newPage();
    painter.drawText(QRectF(0, 0, page.width(), band), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdWString(header));
    painter.drawText(QRectF(0, page.height() - band, page.width(), band), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdWString(footer));
    painter.save();
    painter.translate(body.left(), body.top() - i * body.height());
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = QRectF(0, i * body.height(), body.width(), body.height());
    painter.setClipRect(context.clip);
    document->documentLayout()->draw(&painter, context);
    painter.restore();
  }
  return painter.end();
}

void platform::ui::test::SetPrintToFile(const std::string& pdfPath) { g_printFile = pdfPath; }
