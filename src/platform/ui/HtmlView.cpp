// The HTML view over QTextBrowser: rich text without scripts, without resource loading and without
// link navigation; printing through QPrinter.
#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QLocale>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>

#include "WindowsInternal.h"
#include "win_htmlview.h"
#include "win_path.h"

namespace {

// When this path is not empty, HtmlViewPrint writes a PDF there instead of printing; it stays in
// force until SetPrintToFile changes it.
std::string g_printFile;
// One entry per page of the last print, each with six strings: the header's left, centre and
// right, then the footer's.
std::vector<std::vector<std::wstring>> g_printedTexts;

// A page-setup text expanded for one page: left, centre and right.
struct PageText {
  QString part[3];
};

// Text goes to the left part until "&b" moves on to the next. With title "Report", page 2 of 5,
// "&w&bPage &p of &P" gives "Report" on the left and "Page 2 of 5" in the centre.
PageText ExpandPageText(const std::wstring& codes, const QString& title, const QDateTime& now, int page, int pages) {
  PageText text;
  int part = 0;
  const QLocale locale = QLocale::system();
  for (size_t i = 0; i < codes.size(); ++i) {
    QString& out = text.part[part];
    // An "&" at the very end has no code after it and prints as itself; without this test the
    // switch would read past the text.
    if (codes[i] != L'&' || i + 1 == codes.size()) {
      out += QString::fromWCharArray(&codes[i], 1);
      continue;
    }
    switch (codes[++i]) {
      case L'w': out += title; break;
      case L'u': break;
      case L'd': out += locale.toString(now.date(), QLocale::ShortFormat); break;
      case L'D': out += locale.toString(now.date(), QLocale::LongFormat); break;
      case L't': out += locale.toString(now.time(), QLocale::LongFormat); break;
      case L'T': out += now.time().toString(QStringLiteral("HH:mm:ss")); break;
      case L'p': out += QString::number(page); break;
      case L'P': out += QString::number(pages); break;
      // Further "&b" codes stay in the right part, which keeps the index within the three parts.
      case L'b': part = std::min(part + 1, 2); break;
      case L'&': out += QLatin1Char('&'); break;
      default: break;  // an unknown code prints nothing
    }
  }
  return text;
}

void DrawPageText(QPainter& painter, const QRectF& band, const PageText& text) {
  static const Qt::Alignment kAlign[3] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
  for (int i = 0; i < 3; ++i)
    if (!text.part[i].isEmpty()) painter.drawText(band, kAlign[i] | Qt::AlignVCenter, text.part[i]);
}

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

// The kind check is what makes the static_cast valid: CreateHtmlView gives windows of this kind a
// QuietBrowser.
QuietBrowser* BrowserOf(HWND view) {
  HWND__* w = platform::ui::LiveWindow(view);
  return w && w->kind == HWND__::HtmlView ? static_cast<QuietBrowser*>(w->widget) : nullptr;
}

}  // namespace

// Puts a view where the placeholder stands, with its id, geometry and font. Returns null, with
// nothing created, unless the placeholder and its parent are both live and have widgets.
HWND CreateHtmlView(HWND placeholder) {
  HWND__* place = platform::ui::LiveWindow(placeholder);
  HWND__* dialog = place ? platform::ui::LiveWindow(place->parent) : nullptr;
  if (!place || !dialog || !place->widget || !dialog->widget) return nullptr;
  auto* view = new HWND__(HWND__::HtmlView);
  view->parent = dialog;
  view->id = place->id;
  view->style = WS_CHILD | WS_VISIBLE;
  // The browser becomes a sibling of the placeholder's widget, so the geometry can be copied
  // without converting coordinates.
  auto* browser = new QuietBrowser(place->widget->parentWidget());
  browser->setGeometry(place->widget->geometry());
  browser->setFont(place->widget->font());
  // Qt leaves a child added to an already visible parent hidden until it is shown explicitly.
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

// Takes a plain path or a file URL. The browser is touched last, so on failure the view keeps what
// it showed before.
bool HtmlViewLoadFile(HWND view, const std::wstring& path) {
  QuietBrowser* browser = BrowserOf(view);
  if (!browser) return false;
  std::wstring windowsPath = path;
  if (windowsPath.rfind(L"file:", 0) == 0) {
    // file:///C:/folder/page.html
    windowsPath = QUrl(QString::fromStdWString(path)).toLocalFile().toStdWString();
    // toLocalFile can leave "/C:/folder/page.html"; dropping the first slash gives
    // "C:/folder/page.html", the form with a drive that the mapping expects.
    if (windowsPath.size() > 2 && windowsPath[0] == L'/' && windowsPath[2] == L':') windowsPath.erase(0, 1);
  }
  std::string posix;
  if (!platform::MapToPosixPath(windowsPath.c_str(), posix)) return false;
  QFile file(QString::fromStdString(posix));
  if (!file.open(QIODevice::ReadOnly)) return false;
  // The bytes are read as UTF-8, whatever charset the page itself declares.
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
    // The output has to be chosen before the painter begins, because a QPrinter does not take such
    // changes while it is printing.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(g_printFile));
  }
  // Paging happens on a copy, so the printer's metrics and page size do not reflow the document on
  // screen.
  std::unique_ptr<QTextDocument> document(browser->document()->clone());
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  QRectF page = printer.pageRect(QPrinter::DevicePixel);
  // Header and footer get two text lines each, measured on the printer, hence after begin. A page
  // 1000 high with a band of 40 leaves a body of 920.
  const qreal band = painter.fontMetrics().height() * 2.0;
  QRectF body(0, band, page.width(), page.height() - 2 * band);
  // The device comes first, so that the page count below rests on the printer's font metrics.
  document->documentLayout()->setPaintDevice(&printer);
  document->setPageSize(body.size());
  int pages = document->pageCount();
  QString title = document->metaInformation(QTextDocument::DocumentTitle);
  if (title.isEmpty()) {
    HWND__* dialog = platform::ui::LiveWindow(platform::ui::LiveWindow(view)->parent);
    if (dialog && dialog->widget) title = dialog->widget->window()->windowTitle();
  }
  // Taken once, so every page carries the same date and time.
  const QDateTime now = QDateTime::currentDateTime();
  g_printedTexts.clear();
  for (int i = 0; i < pages; ++i) {
    if (i > 0) printer.newPage();
    PageText top = ExpandPageText(header, title, now, i + 1, pages);
    PageText bottom = ExpandPageText(footer, title, now, i + 1, pages);
    DrawPageText(painter, QRectF(0, 0, page.width(), band), top);
    DrawPageText(painter, QRectF(0, page.height() - band, page.width(), band), bottom);
    std::vector<std::wstring> texts;
    for (const PageText* t : {&top, &bottom})
      for (const QString& part : t->part) texts.push_back(part.toStdWString());
    g_printedTexts.push_back(std::move(texts));
    painter.save();
    painter.translate(body.left(), body.top() - i * body.height());
    QAbstractTextDocumentLayout::PaintContext context;
    // The clip is in document coordinates, after the shift; without it, text of the neighbouring
    // pages could run into the header and footer bands.
    context.clip = QRectF(0, i * body.height(), body.width(), body.height());
    painter.setClipRect(context.clip);
    document->documentLayout()->draw(&painter, context);
    painter.restore();
  }
  return painter.end();
}

// Doubles each "&" so that ExpandPageText prints it as text: "R&D" becomes "R&&D" and prints as
// "R&D".
std::wstring HtmlViewPrintLiteral(const std::wstring& text) {
  std::wstring literal;
  for (wchar_t c : text) {
    literal += c;
    if (c == L'&') literal += L'&';
  }
  return literal;
}

void platform::ui::test::SetPrintToFile(const std::string& pdfPath) { g_printFile = pdfPath; }
std::vector<std::vector<std::wstring>> platform::ui::test::LastPrintedPageTexts() { return g_printedTexts; }
