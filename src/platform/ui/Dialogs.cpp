// Dialogs from in-memory templates: the template read as Windows lays it out, one widget per item at
// its dialog-unit position, and the modal run.
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QCoreApplication>
#include <QTimer>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QHeaderView>
#include <QIcon>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QPointer>
#include <QListWidget>
#include <QTreeWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionGroupBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QResizeEvent>
#include <QRadioButton>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <set>
#include <cstring>

#include "PathsInternal.h"
#include "WindowsInternal.h"
#include "win_path.h"
#include "win_error.h"
#include "win_resource.h"

namespace {

using platform::ui::CallProc;

// A reader over UTF-16 units of a template, aligned from its start.
class TemplateReader {
 public:
  explicit TemplateReader(const void* start) : m_start(static_cast<const BYTE*>(start)) {}
  WORD Word() {
    WORD w;
    std::memcpy(&w, m_start + m_offset, 2);
    m_offset += 2;
    return w;
  }
  DWORD Dword() {
    DWORD low = Word();
    return low | (static_cast<DWORD>(Word()) << 16);
  }
  short Short() { return static_cast<short>(Word()); }
  BYTE Byte() { return m_start[m_offset++]; }
  // A zero-terminated UTF-16 text (surrogate pairs joined).
  std::wstring String() {
    std::wstring text;
    for (WORD unit = Word(); unit != 0; unit = Word()) {
      if (unit >= 0xD800 && unit < 0xDC00) {
        WORD low = Word();
        if (low >= 0xDC00 && low < 0xE000) {
          text += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
        if (low == 0) break;
        text += static_cast<wchar_t>(unit);
        text += static_cast<wchar_t>(low);
        continue;
      }
      text += static_cast<wchar_t>(unit);
    }
    return text;
  }
  // A text or an ordinal (0xFFFF and a unit); the ordinal is 0 for a text.
  void StringOrOrdinal(std::wstring& text, WORD& ordinal) {
    text.clear();
    ordinal = 0;
    WORD first = Word();
    if (first == 0xFFFF) {
      ordinal = Word();
      return;
    }
    if (first == 0) return;
    m_offset -= 2;
    text = String();
  }
  void Skip(size_t bytes) { m_offset += bytes; }
  void AlignDword() { m_offset = (m_offset + 3) & ~size_t(3); }

 private:
  const BYTE* m_start;
  size_t m_offset = 0;
};

struct ItemTemplate {
  DWORD style, exStyle;
  short x, y, cx, cy;
  DWORD id;
  std::wstring className, title;
  WORD classOrdinal, titleOrdinal;
};

struct DialogTemplate {
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::wstring title, face = L"MS Shell Dlg";
  WORD pointSize = 8, weight = FW_NORMAL;
  bool italic = false;
  std::vector<ItemTemplate> items;
};

DialogTemplate ReadTemplate(const void* data) {
  DialogTemplate t;
  TemplateReader r(data);
  std::wstring ignored;
  WORD ordinal;
  WORD first = r.Word(), second = r.Word();
  bool extended = first == 1 && second == 0xFFFF;
  WORD count;
  if (extended) {
    r.Dword();  // help id
    t.exStyle = r.Dword();
    t.style = r.Dword();
  } else {
    t.style = first | (static_cast<DWORD>(second) << 16);
    t.exStyle = r.Dword();
  }
  count = r.Word();
  t.x = r.Short(), t.y = r.Short(), t.cx = r.Short(), t.cy = r.Short();
  r.StringOrOrdinal(ignored, ordinal);  // menu
  r.StringOrOrdinal(ignored, ordinal);  // class
  t.title = r.String();
  if (t.style & DS_SETFONT) {
    t.pointSize = r.Word();
    if (extended) {
      t.weight = r.Word();
      t.italic = r.Byte() != 0;
      r.Byte();  // character set
    }
    t.face = r.String();
  }
  for (WORD i = 0; i < count; ++i) {
    r.AlignDword();
    ItemTemplate item{};
    if (extended) {
      r.Dword();  // help id
      item.exStyle = r.Dword();
      item.style = r.Dword();
    } else {
      item.style = r.Dword();
      item.exStyle = r.Dword();
    }
    item.x = r.Short(), item.y = r.Short(), item.cx = r.Short(), item.cy = r.Short();
    item.id = extended ? r.Dword() : r.Word();
    r.StringOrOrdinal(item.className, item.classOrdinal);
    r.StringOrOrdinal(item.title, item.titleOrdinal);
    WORD extra = r.Word();
    r.Skip(extra);
    t.items.push_back(item);
  }
  return t;
}

// Group boxes as the system draws them: an etched line around their controls that the title interrupts
// near its left end, the dialog's own ground inside (the toolkit's style shades the inside, so the
// statics in the box, which paint the dialog's ground, stood out as lighter strips).
class GroupFrameStyle : public QProxyStyle {
 public:
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box) return QProxyStyle::drawComplexControl(control, option, painter, widget);
    const QFontMetrics metrics(widget ? widget->font() : painter->font());
    const QString title = platform::ui::WithoutMnemonics(box->text.toStdWString());
    QRect label;
    if (!title.isEmpty()) {
      label = QRect(option->rect.left() + 8, option->rect.top(), metrics.horizontalAdvance(title), metrics.height());
      label &= option->rect;
    }
    const int top = option->rect.top() + (label.isEmpty() ? 0 : label.height() / 2);
    const QRect frame(option->rect.left(), top, option->rect.width() - 2, option->rect.bottom() - top - 1);
    painter->save();
    if (!label.isEmpty()) painter->setClipRegion(QRegion(option->rect).subtracted(label.adjusted(-3, 0, 3, 0)));
    painter->setBrush(Qt::NoBrush);
    painter->setPen(option->palette.color(QPalette::Mid));
    painter->drawRect(frame);
    painter->setPen(option->palette.color(QPalette::Light));
    painter->drawRect(frame.translated(1, 1));
    painter->restore();
    if (label.isEmpty()) return;
    painter->save();
    painter->setFont(widget ? widget->font() : painter->font());
    painter->setPen(option->palette.color(option->state & State_Enabled ? QPalette::Active : QPalette::Disabled,
                                          QPalette::WindowText));
    QRect used;
    painter->drawText(label, Qt::AlignLeft | Qt::AlignVCenter, title, &used);
    platform::ui::NoteDrawnText(*painter, used, option->rect, title);
    painter->restore();
  }
};

// A report list's cells show one line each, as the system's list view draws them: the line breaks of a
// text of several lines show nothing.
class OneLineCells : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QString displayText(const QVariant& value, const QLocale& locale) const override {
    // The base turns each "\n" into the toolkit's line separator.
    QString text = QStyledItemDelegate::displayText(value, locale);
    text.remove(QChar(u'\r'));
    text.remove(QChar(u'\n'));
    text.remove(QChar(QChar::LineSeparator));
    return text;
  }
};

// One style for every group box of the application, made with it and gone with it.
QStyle* GroupBoxStyle() {
  static QPointer<GroupFrameStyle> style;
  if (!style) {
    style = new GroupFrameStyle;
    style->setParent(QCoreApplication::instance());
  }
  return style;
}

class LayerDialog : public QDialog {
 public:
  LayerDialog(HWND window, QWidget* parent) : QDialog(parent), m_window(window) {}

  // A dialog window the program has not placed opens centred on its owner while the owner is shown,
  // else on the screen's work area, and inside that area.
  void setVisible(bool visible) override {
    if (visible && isWindow() && !isVisible() && !testAttribute(Qt::WA_Moved)) move(CentredPlace());
    QDialog::setVisible(visible);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    platform::ui::EraseDialogBackground(m_window, painter);
  }
  void reject() override { CallProc(m_window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();  // the dialog ends only through EndDialog
    if (!CallProc(m_window, WM_CLOSE, 0, 0)) CallProc(m_window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
  // A new size reaches the procedure as WM_SIZE (the client size), as on Windows.
  void resizeEvent(QResizeEvent* e) override {
    QDialog::resizeEvent(e);
    if (platform::ui::LiveWindow(m_window))
      CallProc(m_window, WM_SIZE, 0, MAKELPARAM(e->size().width(), e->size().height()));
  }

 private:
  QPoint CentredPlace() const {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const bool onOwner = owner && owner->isVisible() && !owner->isMinimized();
    const QPoint centre = (onOwner ? owner->frameGeometry() : work).center();
    const int x = std::clamp(centre.x() - width() / 2, work.left(), std::max(work.left(), work.right() + 1 - width()));
    const int y = std::clamp(centre.y() - height() / 2, work.top(), std::max(work.top(), work.bottom() + 1 - height()));
    return {x, y};
  }

  HWND m_window;
};

// A push button; with a paint handler (a button with markup enabled) the handler draws what the face
// shows over the style's bevel, in place of the button's own text (its window text, kept as is).
class LayerPushButton : public QPushButton {
 public:
  LayerPushButton(HWND window, const QString& text, QWidget* parent) : QPushButton(text, parent), m_window(window) {}

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (!m_window->painter) return QPushButton::paintEvent(e);
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
    platform::ui::PaintHandledFace(m_window, painter);
  }

 private:
  HWND m_window;
};

class LayerStatic : public QWidget {
 public:
  LayerStatic(HWND window, QWidget* parent) : QWidget(parent), m_window(window) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    platform::ui::PaintStatic(m_window, painter);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    POINT at = {e->position().toPoint().x(), e->position().toPoint().y()};
    if (m_window->mouse && m_window->mouse->LeftButtonClicked(m_window, at)) return;
    if ((m_window->style & SS_NOTIFY) && m_window->parent)
      CallProc(m_window->parent, WM_COMMAND, MAKEWPARAM(m_window->id, STN_CLICKED), reinterpret_cast<LPARAM>(m_window));
  }

 private:
  HWND m_window;
};

// Windows' MulDiv: rounded to the nearest integer, halves away from zero.
int MulDiv(int value, int numerator, int denominator) {
  long long product = static_cast<long long>(value) * numerator;
  long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

struct BaseUnits {
  int x, y;
};

BaseUnits BaseUnitsOf(const QFont& font) {
  QFontMetrics metrics(font);
  int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {(width / 26 + 1) / 2, metrics.height()};
}

// Base units are kept beside each dialog for MapDialogRect.
std::map<HWND, BaseUnits>& DialogUnits() {
  static std::map<HWND, BaseUnits> units;
  return units;
}

void Notify(HWND dialog, HWND control) {
  CallProc(dialog, WM_COMMAND, MAKEWPARAM(control->id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

QWidget* MakeControl(HWND dialog, HWND control, const ItemTemplate& item, HINSTANCE instance, QWidget* parent) {
  std::wstring cls = item.className;
  for (auto& c : cls) c = static_cast<wchar_t>(towlower(c));
  WORD ordinal = item.classOrdinal;
  if (cls == L"button") ordinal = 0x80;
  else if (cls == L"edit") ordinal = 0x81;
  else if (cls == L"static") ordinal = 0x82;
  else if (cls == L"listbox") ordinal = 0x83;
  if (cls == L"syslistview32") {
    control->kind = HWND__::ListView;
    control->text.clear();
    auto* view = new QTreeWidget(parent);
    view->setRootIsDecorated(false);
    view->setColumnCount(0);
    view->setSelectionMode((item.style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                        : QAbstractItemView::ExtendedSelection);
    // The program sorts itself; the header's sections are buttons the user clicks (the view's own
    // sorting would turn them off) unless the style says they are not.
    view->setSortingEnabled(false);
    view->header()->setSectionsClickable(!(item.style & LVS_NOSORTHEADER));
    view->setItemDelegate(new OneLineCells(view));
    return view;
  }
  if (QWidget* common = platform::ui::MakeCommonControl(dialog, control, cls, item.style, parent)) return common;
  if (const platform::ui::WindowClass* registered = platform::ui::FindWindowClass(cls)) {
    control->kind = HWND__::Static;
    control->windowClass = registered;
    control->text = item.title;
    auto* window = new LayerStatic(control, parent);
    window->setAttribute(Qt::WA_OpaquePaintEvent, registered->background != nullptr);
    if (registered->cursor == LoadCursorW(nullptr, IDC_HAND)) window->setCursor(Qt::PointingHandCursor);
    control->cursor = registered->cursor;
    return window;
  }
  QString title = platform::ui::WithoutMnemonics(item.title);
  control->text = item.title;
  if (ordinal == 0x80) {
    DWORD type = item.style & BS_TYPEMASK;
    QAbstractButton* button;
    if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
      control->kind = HWND__::CheckBox;
      button = new QCheckBox(QString::fromStdWString(item.title), parent);
    } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
      control->kind = HWND__::RadioButton;
      button = new QRadioButton(QString::fromStdWString(item.title), parent);
      button->setAutoExclusive(false);
    } else if (type == BS_GROUPBOX) {
      control->kind = HWND__::GroupBox;
      auto* group = new QGroupBox(title, parent);
      group->setStyle(GroupBoxStyle());
      return group;
    } else {
      control->kind = HWND__::PushButton;
      auto* push = new LayerPushButton(control, QString::fromStdWString(item.title), parent);
      push->setAutoDefault(false);
      push->setDefault(type == BS_DEFPUSHBUTTON);
      button = push;
    }
    QObject::connect(button, &QAbstractButton::clicked, [dialog, control] {
      if (platform::ui::LiveWindow(control)) Notify(dialog, control);
    });
    return button;
  }
  if (ordinal == 0x81 && (item.style & ES_MULTILINE)) {
    // Lines of text: they wrap at the edit's width unless it scrolls sideways; Tab moves on, as in a
    // dialog's multi-line edit.
    control->kind = HWND__::Edit;
    auto* edit = new QPlainTextEdit(platform::ui::FromWindowsLines(item.title), parent);
    edit->setReadOnly((item.style & ES_READONLY) != 0);
    edit->setTabChangesFocus(true);
    edit->setLineWrapMode((item.style & (ES_AUTOHSCROLL | WS_HSCROLL)) ? QPlainTextEdit::NoWrap
                                                                         : QPlainTextEdit::WidgetWidth);
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [dialog, control, edit] {
      // Beyond the limit the end is cut off, which changes the text once more.
      const int limit = edit->property(platform::ui::kEditTextLimit).toInt();
      if (limit > 0 && !edit->property(platform::ui::kEditSettingText).toBool() &&
          edit->document()->characterCount() - 1 > limit) {
        QTextCursor cut(edit->document());
        cut.setPosition(limit);
        cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
        return;
      }
      if (platform::ui::LiveWindow(control))
        CallProc(dialog, WM_COMMAND, MAKEWPARAM(control->id, EN_CHANGE), reinterpret_cast<LPARAM>(control));
    });
    return edit;
  }
  if (ordinal == 0x81) {
    control->kind = HWND__::Edit;
    auto* edit = new QLineEdit(QString::fromStdWString(item.title), parent);
    if (item.style & ES_PASSWORD) edit->setEchoMode(QLineEdit::Password);
    if (item.style & ES_READONLY) edit->setReadOnly(true);
    // As on Windows, a change by the program (WM_SETTEXT) notifies as well as the user's.
    QObject::connect(edit, &QLineEdit::textChanged, [dialog, control] {
      if (platform::ui::LiveWindow(control))
        CallProc(dialog, WM_COMMAND, MAKEWPARAM(control->id, EN_CHANGE), reinterpret_cast<LPARAM>(control));
    });
    return edit;
  }
  if (ordinal == 0x83) {
    // Lines only: no owner drawing, one line selected at a time unless LBS_EXTENDEDSEL.
    control->kind = HWND__::ListBox;
    control->text.clear();
    auto* list = new QListWidget(parent);
    list->setSelectionMode((item.style & LBS_EXTENDEDSEL) ? QAbstractItemView::ExtendedSelection
                                                          : QAbstractItemView::SingleSelection);
    if (item.style & LBS_NOTIFY) {
      // Only the user's changes notify: the list box's own messages block the signals.
      QObject::connect(list, &QListWidget::currentRowChanged, [dialog, control](int) {
        if (platform::ui::LiveWindow(control))
          CallProc(dialog, WM_COMMAND, MAKEWPARAM(control->id, LBN_SELCHANGE), reinterpret_cast<LPARAM>(control));
      });
      QObject::connect(list, &QListWidget::itemDoubleClicked, [dialog, control](QListWidgetItem*) {
        if (platform::ui::LiveWindow(control))
          CallProc(dialog, WM_COMMAND, MAKEWPARAM(control->id, LBN_DBLCLK), reinterpret_cast<LPARAM>(control));
      });
    }
    return list;
  }
  const DWORD staticType = item.style & SS_TYPEMASK;
  control->kind = staticType == SS_BITMAP || staticType == SS_ICON ? HWND__::Picture : HWND__::Static;
  if (control->kind == HWND__::Picture) {
    control->text.clear();
    if (item.titleOrdinal) {
      LPCWSTR name = MAKEINTRESOURCEW(item.titleOrdinal);
      // Icons are bitmaps here (LoadIconW gives one).
      control->image = control->ownImage =
          staticType == SS_ICON ? static_cast<HBITMAP>(LoadIconW(instance, name)) : LoadBitmapW(instance, name);
    }
  }
  return new LayerStatic(control, parent);
}

void ForgetSheet(HWND sheet);

// The dialogs made by CreateDialogIndirectParamW (and modeless sheets) that still live.
std::set<HWND>& ModelessDialogs() {
  static std::set<HWND> dialogs;
  return dialogs;
}

// Destroys the dialog. A modal run's dialog goes at once; a modeless one may be destroyed from inside
// one of its own controls' handlers, so its widget is hidden now and deleted once that handler returned
// (the layer's window objects go at once: a control's late signal finds no live window and does nothing).
void DestroyDialog(HWND dialog, bool deferWidget = false) {
  // The modeless dialogs it holds or owns go first, each destroyed as DestroyWindow destroys it (their
  // widgets would otherwise go with its widget, under their live windows); then the dialogs embedded in
  // it (the pages of a sheet), after the ones they own, learn that they go with it.
  platform::ui::DestroyEmbeddedDialogs(dialog);
  for (HWND child : dialog->children)
    if (child->kind == HWND__::Dialog) {
      platform::ui::DestroyEmbeddedDialogs(child);
      CallProc(child, WM_DESTROY, 0, 0);
      platform::ui::RemoveWindow(child);
      DialogUnits().erase(child);
      ModelessDialogs().erase(child);
    }
  CallProc(dialog, WM_DESTROY, 0, 0);
  platform::ui::RemoveWindow(dialog);
  DialogUnits().erase(dialog);
  ModelessDialogs().erase(dialog);
  ForgetSheet(dialog);
  if (deferWidget) {
    dialog->widget->hide();
    dialog->widget->deleteLater();
  } else {
    delete dialog->widget;  // its controls with it
  }
  std::vector<HWND> pending = dialog->children;
  while (!pending.empty()) {
    HWND w = pending.back();
    pending.pop_back();
    pending.insert(pending.end(), w->children.begin(), w->children.end());
    if (w->ownImage) DeleteObject(w->ownImage);
    delete w;
  }
  delete dialog;
}

}  // namespace

namespace platform::ui {

QFont DialogFont(const std::wstring& face, int pointSize, int weight, bool italic) {
  // The Windows dialog faces are a sans face here of the same width: the condensed sans gives the dialog
  // base units the templates were made for (6 x 13 pixels for 8 points at 96 dots per inch), so a
  // window sized in pixels holds its template's controls and each caption fits its control.
  bool windowsFace = face.empty() || face == L"MS Shell Dlg" || face == L"MS Shell Dlg 2" ||
                     face == L"MS Sans Serif" || face == L"Tahoma" || face == L"Segoe UI";
  QFont font(windowsFace ? QStringLiteral("DejaVu Sans Condensed") : QString::fromStdWString(face));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(std::max(1, (pointSize * LogPixels() + 36) / 72));
  font.setWeight(weight >= 600 ? QFont::Bold : QFont::Normal);
  font.setItalic(italic);
  return font;
}

}  // namespace platform::ui

namespace {

// Makes the dialog of the template with its controls. With a host widget the dialog is an embedded
// child of that widget at the template's place (a page of a sheet), else a window of its own.
HWND MakeDialog(HINSTANCE instance, const DialogTemplate& t, HWND__* parentWindow, DLGPROC proc, QWidget* host) {
  auto* dialog = new HWND__;
  dialog->kind = HWND__::Dialog;
  dialog->parent = parentWindow;
  dialog->style = t.style;
  dialog->exStyle = t.exStyle;
  dialog->proc = proc;
  dialog->text = t.title;
  auto* widget = new LayerDialog(dialog, host ? host : parentWindow ? parentWindow->widget : nullptr);
  if (host) widget->setWindowFlags(Qt::Widget);
  dialog->widget = widget;
  widget->setWindowTitle(QString::fromStdWString(t.title));
  QFont font = platform::ui::DialogFont(t.face, t.pointSize, t.weight, t.italic);
  widget->setFont(font);
  platform::ui::AddWindow(dialog);
  DialogUnits()[dialog] = BaseUnitsOf(font);

  RECT frame = {t.x, t.y, t.x + t.cx, t.y + t.cy};
  MapDialogRect(dialog, &frame);
  POINT origin = {frame.left, frame.top};
  if (parentWindow && !host) ClientToScreen(parentWindow, &origin);
  // A top-level dialog's place is its frame's (the caption stays on the screen), a form's its own; a
  // template that gives no place leaves it to the showing (centred).
  if (widget->isWindow()) {
    widget->resize(frame.right - frame.left, frame.bottom - frame.top);
    if (t.x != 0 || t.y != 0) widget->move(origin.x, origin.y);
  } else {
    widget->setGeometry(origin.x, origin.y, frame.right - frame.left, frame.bottom - frame.top);
  }

  for (const ItemTemplate& item : t.items) {
    auto* control = new HWND__;
    control->parent = dialog;
    control->id = static_cast<int>(item.id);
    control->style = item.style;
    control->exStyle = item.exStyle;
    QWidget* child = MakeControl(dialog, control, item, instance, widget);
    control->widget = child;
    child->setFont(font);
    RECT r = {item.x, item.y, item.x + item.cx, item.y + item.cy};
    MapDialogRect(dialog, &r);
    // A drop-down list's height in the template is that of its open list: closed it is one line.
    const int height = control->kind == HWND__::ComboBox ? child->sizeHint().height() : r.bottom - r.top;
    child->setGeometry(r.left, r.top, r.right - r.left, height);
    child->setEnabled(!(item.style & WS_DISABLED));
    child->setVisible(item.style & WS_VISIBLE);
    dialog->children.push_back(control);
    platform::ui::AddWindow(control);
  }
  return dialog;
}

// The modal run of a dialog or a sheet, unless it ended in its initialisation. A quit message ends it
// as if it had been closed without an answer (the result it has so far).
void RunDialogLoop(HWND dialog) {
  if (dialog->ended || !platform::ui::LiveWindow(dialog)) return;
  platform::ui::RunModalLoop([dialog] { static_cast<QDialog*>(dialog->widget)->exec(); },
                             [dialog] {
                               if (!platform::ui::LiveWindow(dialog) || dialog->ended) return;
                               dialog->ended = true;
                               static_cast<QDialog*>(dialog->widget)->done(0);
                             });
}

}  // namespace

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const void* dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param) {
  if (!dialogTemplate || !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  platform::ui::EnsureApplication();
  HWND dialog = MakeDialog(instance, ReadTemplate(dialogTemplate), platform::ui::LiveWindow(parent), proc, nullptr);
  CallProc(dialog, WM_INITDIALOG, 0, param);
  RunDialogLoop(dialog);
  INT_PTR result = dialog->result;
  DestroyDialog(dialog);
  return result;
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, const void* dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param) {
  HWND__* parentWindow = platform::ui::LiveWindow(parent);
  if (!dialogTemplate || !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  platform::ui::EnsureApplication();
  const DialogTemplate t = ReadTemplate(dialogTemplate);
  const bool child = (t.style & WS_CHILD) != 0;
  if (child && !(parentWindow && parentWindow->widget)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HWND dialog = MakeDialog(instance, t, parentWindow, proc, child ? parentWindow->widget : nullptr);
  dialog->modeless = true;
  ModelessDialogs().insert(dialog);
  // A form is one of its parent's windows: found among its children and destroyed with it.
  if (child) parentWindow->children.push_back(dialog);
  // Hidden until shown (a form would otherwise show with its parent).
  dialog->widget->setVisible(false);
  CallProc(dialog, WM_INITDIALOG, 0, param);
  if (!platform::ui::LiveWindow(dialog)) return nullptr;  // destroyed by its own initialisation
  if ((t.style & WS_VISIBLE) && !dialog->ended) dialog->widget->show();
  return dialog;
}

namespace platform::ui {

bool DestroyOwnDialog(HWND window, BOOL& result) {
  HWND__* w = LiveWindow(window);
  if (!w) return false;
  if (!ModelessDialogs().count(w)) {
    SetLastError(1400);
    result = FALSE;
    return true;
  }
  if (HWND__* parent = LiveWindow(w->parent)) {
    auto& siblings = parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
  }
  DestroyDialog(w, true);
  result = TRUE;
  return true;
}

void DestroyEmbeddedDialogs(HWND window) {
  HWND__* w = LiveWindow(window);
  if (!w) return;
  // Its forms and the windows it owns; a copy, since each destruction changes the set.
  const std::set<HWND> dialogs = ModelessDialogs();
  BOOL destroyed = FALSE;
  for (HWND dialog : dialogs)
    if (LiveWindow(dialog) && dialog->parent == w) DestroyOwnDialog(dialog, destroyed);
}

}  // namespace platform::ui

BOOL EndDialog(HWND dialog, INT_PTR result) {
  HWND__* w = platform::ui::LiveWindow(dialog);
  if (!w || w->kind != HWND__::Dialog) {
    SetLastError(1400);
    return FALSE;
  }
  // A page of a sheet ends the sheet it is embedded in (a form in a frame window, which is no dialog,
  // ends nothing but itself).
  HWND__* sheet = w->parent;
  if (!w->modeless && sheet && sheet->kind == HWND__::Dialog && !w->widget->isWindow() &&
      platform::ui::LiveWindow(sheet) && qobject_cast<QDialog*>(sheet->widget))
    w = sheet;
  auto* run = qobject_cast<QDialog*>(w->widget);
  if (!run) {
    SetLastError(1400);
    return FALSE;
  }
  w->result = result;
  w->ended = true;
  // A modal run ends; a modeless dialog has no run to end: it is hidden and stays until it is destroyed.
  if (w->modeless)
    w->widget->hide();
  else
    run->done(0);
  return TRUE;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  auto found = DialogUnits().find(dialog);
  if (!rect || found == DialogUnits().end() || !platform::ui::LiveWindow(dialog)) {
    SetLastError(1400);
    return FALSE;
  }
  BaseUnits units = found->second;
  rect->left = MulDiv(rect->left, units.x, 4);
  rect->right = MulDiv(rect->right, units.x, 4);
  rect->top = MulDiv(rect->top, units.y, 8);
  rect->bottom = MulDiv(rect->bottom, units.y, 8);
  return TRUE;
}

namespace {

std::function<void(platform::ui::test::FolderBrowserUser&)> g_folderBrowserUser;

// What a path dialog asks for.
enum class PathKind { kFolder, kOpenFile, kSaveFile };

// The folder or file dialog. A folder dialog has the caller's check: OK follows the check of the
// folder the user is at, and accepting a refused folder does nothing. A file dialog opens an existing
// file, or names one to save as (asking before it replaces one).
class CheckedFolderDialog : public QFileDialog, public platform::ui::test::FolderBrowserUser {
 public:
  CheckedFolderDialog(QWidget* parent, const QString& title, const QString& start,
                      const std::function<bool(const std::wstring&)>& acceptable, PathKind kind = PathKind::kFolder)
      : QFileDialog(parent, title, start), m_acceptable(acceptable) {
    if (kind == PathKind::kFolder) {
      setFileMode(QFileDialog::Directory);
      setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    } else {
      setFileMode(kind == PathKind::kOpenFile ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
      setAcceptMode(kind == PathKind::kOpenFile ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
      setOptions(QFileDialog::DontUseNativeDialog);
    }
    if (!m_acceptable) return;
    // Queued: the dialog updates its own OK button on these changes first.
    auto later = [this] { QTimer::singleShot(0, this, [this] { UpdateOk(); }); };
    connect(this, &QFileDialog::currentChanged, this, later);
    connect(this, &QFileDialog::directoryEntered, this, later);
    if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      connect(edit, &QLineEdit::textChanged, this, later);
    later();
  }
  void accept() override {
    if (m_acceptable && !m_acceptable(Candidate())) return;
    QFileDialog::accept();
  }
  // The Windows path of the folder OK would choose; empty outside the drives.
  std::wstring Candidate() const {
    QStringList files = selectedFiles();
    return files.isEmpty() ? std::wstring() : platform::ToWindowsPath(files.first().toStdString());
  }

  // The user types the folder's path into the dialog's name field.
  void GoTo(const std::wstring& folder) override {
    std::string posix;
    auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!edit || !platform::MapToPosixPath(folder.c_str(), posix)) return;
    edit->setText(QString::fromStdString(posix));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  bool OkEnabled() override {
    QPushButton* ok = OkButton();
    return ok && ok->isEnabled();
  }
  void PressOk() override {
    if (OkEnabled()) accept();
  }
  void Cancel() override { reject(); }
  std::wstring Title() override { return windowTitle().toStdWString(); }
  std::wstring ShownFolder() override { return platform::ToWindowsPath(directory().absolutePath().toStdString()); }
  RECT Frame() override {
    const QRect frame = frameGeometry();
    return {frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
  }
  bool SavePicture(const wchar_t* pngPath) override {
    return platform::ui::SaveScreenArea(frameGeometry(), pngPath);
  }

 private:
  QPushButton* OkButton() const {
    auto* box = findChild<QDialogButtonBox*>();
    if (!box) return nullptr;
    for (QDialogButtonBox::StandardButton kind : {QDialogButtonBox::Open, QDialogButtonBox::Save, QDialogButtonBox::Ok})
      if (QPushButton* ok = box->button(kind)) return ok;
    return nullptr;
  }
  void UpdateOk() {
    if (QPushButton* ok = OkButton()) ok->setEnabled(m_acceptable(Candidate()));
  }
  std::function<bool(const std::wstring&)> m_acceptable;
};

}  // namespace

void platform::ui::test::SetFolderBrowserUser(std::function<void(FolderBrowserUser&)> script) {
  g_folderBrowserUser = std::move(script);
}

namespace {

// Runs the dialog (a test's script instead of a person while one is set); true when it was accepted.
bool RunPathDialog(CheckedFolderDialog& dialog) {
  if (g_folderBrowserUser) {
    auto script = g_folderBrowserUser;
    QTimer::singleShot(0, &dialog, [&dialog, script] {
      QCoreApplication::processEvents();
      script(dialog);
      if (dialog.isVisible()) dialog.reject();  // a script that left the browser open
    });
  }
  bool accepted = false;
  platform::ui::RunModalLoop([&] { accepted = dialog.exec() == QDialog::Accepted; }, [&] { dialog.reject(); });
  return accepted;
}

}  // namespace

BOOL BrowseForFolderW(HWND owner, const std::wstring& title, const std::wstring& start, std::wstring& chosen,
                      const std::function<bool(const std::wstring&)>& acceptable) {
  platform::ui::EnsureApplication();
  HWND__* parent = platform::ui::LiveWindow(owner);
  std::string startPosix;
  if (start.empty() || !platform::MapToPosixPath(start.c_str(), startPosix)) startPosix.clear();
  // A start that is no folder (not made yet, or outside the drives) opens the user's home, not the
  // process's working folder where the toolkit would fall back to.
  if (startPosix.empty() || !QFileInfo(QString::fromStdString(startPosix)).isDir()) startPosix = QDir::homePath().toStdString();
  // The prompt names the browser; without one it has the system's own caption.
  CheckedFolderDialog dialog(parent ? parent->widget : nullptr,
                             QString::fromStdWString(title.empty() ? std::wstring(L"Browse For Folder") : title),
                             QString::fromStdString(startPosix), acceptable);
  if (!RunPathDialog(dialog)) return FALSE;
  chosen = dialog.Candidate();
  return !chosen.empty();
}

bool platform::ui::ChooseFileOnDisplay(HWND owner, bool save, const std::wstring& initialPath,
                                       const std::wstring& pattern, std::wstring& chosen) {
  platform::ui::EnsureApplication();
  HWND__* parent = platform::ui::LiveWindow(owner);
  // The initial path names a folder to start in, or a file whose folder the dialog opens with the file
  // picked; without one (or outside the drives) the dialog starts at the first drive's root.
  std::string start;
  if (initialPath.empty() || !platform::MapToPosixPath(initialPath.c_str(), start)) {
    if (!platform::MapToPosixPath(L"C:\\", start)) start.clear();
  }
  CheckedFolderDialog dialog(parent ? parent->widget : nullptr, QString::fromLatin1(save ? "Save As" : "Open"),
                             QString(), {}, save ? PathKind::kSaveFile : PathKind::kOpenFile);
  const QFileInfo info(QString::fromStdString(start));
  if (info.isDir()) {
    dialog.setDirectory(info.absoluteFilePath());
  } else if (!start.empty()) {
    dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
  }
  if (!pattern.empty()) dialog.setNameFilter(QString::fromStdWString(pattern));
  if (!RunPathDialog(dialog)) return false;
  // A file outside the drives has no Windows path: the program could not name it, so nothing is chosen.
  chosen = dialog.Candidate();
  return !chosen.empty();
}

// --- Property sheets.
namespace {

struct SheetState {
  std::vector<platform::ui::SheetPage> pages;
  std::vector<HWND> pageWindows;  // null until the page's tab is first chosen (a modeless sheet: made at once)
  std::vector<DialogTemplate> templates;
  std::vector<HICON> tabImages;   // borrowed
  HINSTANCE instance = nullptr;
  DLGPROC proc = nullptr;  // the sheet's own procedure, may be null
  LPARAM param = 0;
  QTabWidget* tabs = nullptr;
  int current = -1;
  bool switching = false;
  bool modeless = false;  // made by CreatePropertySheet: its buttons are its procedure's, the state the layer's
};

std::map<HWND, SheetState*>& Sheets() {
  static std::map<HWND, SheetState*> sheets;
  return sheets;
}

SheetState* SheetOf(HWND sheet) {
  auto found = Sheets().find(sheet);
  return found == Sheets().end() ? nullptr : found->second;
}

// A sheet that is destroyed: a modeless sheet's state goes with it.
void ForgetSheet(HWND sheet) {
  auto found = Sheets().find(sheet);
  if (found == Sheets().end()) return;
  if (found->second->modeless) delete found->second;
  Sheets().erase(found);
}

// The page's answer to a sheet notification.
INT_PTR NotifyPage(HWND page, UINT code) {
  NMHDR header{page, static_cast<UINT_PTR>(GetDlgCtrlID(page)), code};
  return CallProc(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
}

// Makes the page's window (its WM_INITDIALOG) unless it exists.
// Keeps a page's window as large as the room its tab gives it (at least its template's size).
class PageFitter : public QObject {
 public:
  PageFitter(QWidget* host, QWidget* page) : QObject(host), m_host(host), m_page(page), m_least(page->size()) {
    host->installEventFilter(this);
    Fit();
  }
  void Fit() { m_page->setGeometry(0, 0, std::max(m_least.width(), m_host->width()), std::max(m_least.height(), m_host->height())); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_host && event->type() == QEvent::Resize) Fit();
    return false;
  }

 private:
  QWidget* m_host;
  QPointer<QWidget> m_page;
  QSize m_least;
};

void MakePage(HWND sheet, SheetState& state, int index) {
  if (state.pageWindows[static_cast<size_t>(index)]) return;
  QWidget* host = state.tabs->widget(index);
  HWND page = MakeDialog(state.instance, state.templates[static_cast<size_t>(index)], sheet,
                         state.pages[static_cast<size_t>(index)].proc, host);
  page->widget->move(0, 0);
  state.pageWindows[static_cast<size_t>(index)] = page;
  sheet->children.push_back(page);
  CallProc(page, WM_INITDIALOG, 0, state.pages[static_cast<size_t>(index)].param);
  if (platform::ui::LiveWindow(page)) {
    new PageFitter(host, page->widget);
    page->widget->show();
  }
}

// Makes the page's window the first time, then tells it that it is active.
void ActivatePage(HWND sheet, SheetState& state, int index) {
  MakePage(sheet, state, index);
  state.current = index;
  NotifyPage(state.pageWindows[static_cast<size_t>(index)], platform::ui::PSN_SETACTIVE);
}

// Leaves the active page; false when the page keeps the focus.
bool LeavePage(SheetState& state) {
  if (state.current < 0) return true;
  HWND page = state.pageWindows[static_cast<size_t>(state.current)];
  return !page || !NotifyPage(page, platform::ui::PSN_KILLACTIVE);
}

INT_PTR SheetProc(HWND sheet, UINT message, WPARAM wParam, LPARAM lParam) {
  SheetState* state = SheetOf(sheet);
  if (!state) return 0;
  if (!state->modeless && message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED &&
      (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    // OK asks the active page to store its values first; Cancel drops them, no page is asked anything.
    if (LOWORD(wParam) == IDOK && !LeavePage(*state)) return TRUE;
    EndDialog(sheet, LOWORD(wParam));
    return TRUE;
  }
  return state->proc ? state->proc(sheet, message, wParam, lParam) : 0;
}

void AddSheetButton(HWND sheet, int id, const std::wstring& text, bool isDefault, int x, int y) {
  platform::ui::CreateDialogControl(sheet, L"button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | (isDefault ? BS_DEFPUSHBUTTON : 0),
                                    id, RECT{x, y, x + 75, y + 23});
}

bool SheetPagesReadable(const std::vector<platform::ui::SheetPage>& pages) {
  if (pages.empty()) return false;
  for (const platform::ui::SheetPage& page : pages)
    if (!page.dialogTemplate || !page.proc) return false;
  return true;
}

// Makes the sheet's window with its tabs, as large as the largest page, and the buttons below them at the
// right (the first is the default); no page window yet. The state is the caller's until the sheet goes.
HWND MakeSheet(HINSTANCE instance, HWND parent, const std::wstring& caption, const std::vector<platform::ui::SheetPage>& pages,
               const std::vector<platform::ui::SheetButton>& buttons, DLGPROC sheetProc, LPARAM param, SheetState& state) {
  state.pages = pages;
  state.pageWindows.assign(pages.size(), nullptr);
  state.tabImages.assign(pages.size(), nullptr);
  state.instance = instance;
  state.proc = sheetProc;
  state.param = param;
  for (const platform::ui::SheetPage& page : pages) state.templates.push_back(ReadTemplate(page.dialogTemplate));

  DialogTemplate frame;
  frame.style = WS_SYSMENU;
  frame.title = caption;
  HWND sheet = MakeDialog(instance, frame, platform::ui::LiveWindow(parent), &SheetProc, nullptr);
  Sheets()[sheet] = &state;

  int width = 0, height = 0;
  for (const DialogTemplate& t : state.templates) {
    RECT r = {0, 0, t.cx, t.cy};
    MapDialogRect(sheet, &r);
    width = std::max(width, static_cast<int>(r.right));
    height = std::max(height, static_cast<int>(r.bottom));
  }
  state.tabs = new QTabWidget(sheet->widget);
  for (size_t i = 0; i < pages.size(); ++i) state.tabs->addTab(new QWidget, QString());
  int tabBar = state.tabs->tabBar()->sizeHint().height();
  state.tabs->setGeometry(7, 7, width + 6, height + tabBar + 6);
  int bottom = 7 + height + tabBar + 6;
  int x = width + 13 - 75;
  for (size_t i = buttons.size(); i-- > 0;) {
    AddSheetButton(sheet, buttons[i].id, buttons[i].text, i == 0, x, bottom + 7);
    x -= 75 + 6;
  }
  sheet->widget->resize(width + 20, bottom + 7 + (buttons.empty() ? 0 : 23 + 7));
  return sheet;
}

// From now on a tab the user chooses leaves the page before (which may keep the focus) and activates it.
void FollowTabChoices(HWND sheet, SheetState& state) {
  QObject::connect(state.tabs, &QTabWidget::currentChanged, [sheet](int index) {
    SheetState* s = SheetOf(sheet);
    if (!s || s->switching || index < 0 || index == s->current) return;
    if (!LeavePage(*s)) {
      s->switching = true;
      s->tabs->setCurrentIndex(s->current);
      s->switching = false;
      return;
    }
    ActivatePage(sheet, *s, index);
  });
}

}  // namespace

namespace platform::ui {

INT_PTR RunPropertySheet(HINSTANCE instance, HWND parent, const std::wstring& caption, const std::vector<SheetPage>& pages,
                         int startPage, DLGPROC sheetProc, LPARAM param) {
  if (!SheetPagesReadable(pages)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  EnsureApplication();
  SheetState state;
  HWND sheet = MakeSheet(instance, parent, caption, pages, {{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}}, sheetProc, param, state);
  int start = startPage >= 0 && startPage < static_cast<int>(pages.size()) ? startPage : 0;
  state.switching = true;
  state.tabs->setCurrentIndex(start);
  state.switching = false;
  ActivatePage(sheet, state, start);
  FollowTabChoices(sheet, state);

  CallProc(sheet, WM_INITDIALOG, 0, param);
  RunDialogLoop(sheet);
  INT_PTR result = sheet->result;
  DestroyDialog(sheet);
  return result;
}

HWND CreatePropertySheet(HINSTANCE instance, HWND parent, const std::wstring& caption, const std::vector<SheetPage>& pages,
                         const std::vector<SheetButton>& buttons, DLGPROC sheetProc, LPARAM param) {
  if (!SheetPagesReadable(pages)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  EnsureApplication();
  auto* state = new SheetState;
  state->modeless = true;
  HWND sheet = MakeSheet(instance, parent, caption, pages, buttons, sheetProc, param, *state);
  sheet->modeless = true;
  ModelessDialogs().insert(sheet);
  // Every page is made now, in order; the first is the one shown.
  for (size_t i = 0; i < pages.size() && LiveWindow(sheet); ++i) MakePage(sheet, *state, static_cast<int>(i));
  if (!LiveWindow(sheet)) return nullptr;
  state->switching = true;
  state->tabs->setCurrentIndex(0);
  state->switching = false;
  ActivatePage(sheet, *state, 0);
  FollowTabChoices(sheet, *state);
  CallProc(sheet, WM_INITDIALOG, 0, param);
  return LiveWindow(sheet) ? sheet : nullptr;
}

BOOL SheetSetTabImage(HWND sheet, int index, HICON image) {
  SheetState* state = SheetOf(sheet);
  if (!state || index < 0 || index >= static_cast<int>(state->pages.size())) return FALSE;
  auto* icon = static_cast<HGDIOBJ__*>(image);
  const bool picture = icon && icon->kind == HGDIOBJ__::Bitmap && !icon->image.isNull();
  state->tabs->setTabIcon(index, picture ? QIcon(QPixmap::fromImage(icon->image)) : QIcon());
  state->tabImages[static_cast<size_t>(index)] = image;
  return TRUE;
}

HICON SheetTabImage(HWND sheet, int index) {
  SheetState* state = SheetOf(sheet);
  if (!state || index < 0 || index >= static_cast<int>(state->pages.size())) return nullptr;
  return state->tabImages[static_cast<size_t>(index)];
}

int SheetPageCount(HWND sheet) {
  SheetState* state = SheetOf(sheet);
  return state ? static_cast<int>(state->pages.size()) : 0;
}

int SheetCurrentPage(HWND sheet) {
  SheetState* state = SheetOf(sheet);
  return state ? state->current : -1;
}

BOOL SheetSelectPage(HWND sheet, int index) {
  SheetState* state = SheetOf(sheet);
  if (!state || index < 0 || index >= static_cast<int>(state->pages.size())) return FALSE;
  state->tabs->setCurrentIndex(index);
  return state->current == index;
}

HWND SheetPageWindow(HWND sheet, int index) {
  SheetState* state = SheetOf(sheet);
  if (!state || index < 0 || index >= static_cast<int>(state->pages.size())) return nullptr;
  return state->pageWindows[static_cast<size_t>(index)];
}

BOOL SheetSetTabText(HWND sheet, int index, const std::wstring& text) {
  SheetState* state = SheetOf(sheet);
  if (!state || index < 0 || index >= static_cast<int>(state->pages.size())) return FALSE;
  state->tabs->setTabText(index, QString::fromStdWString(text));
  return TRUE;
}

HWND CreateDialogControl(HWND dialog, const wchar_t* className, const std::wstring& text, DWORD style, int id,
                         const RECT& rect) {
  HWND__* parent = LiveWindow(dialog);
  if (!parent || !parent->widget || !className) return nullptr;
  ItemTemplate item{};
  item.style = style | WS_CHILD;
  item.id = static_cast<DWORD>(id);
  item.className = className;
  item.title = text;
  auto* control = new HWND__;
  control->parent = parent;
  control->id = id;
  control->style = item.style;
  QWidget* widget = MakeControl(parent, control, item, nullptr, parent->widget);
  control->widget = widget;
  widget->setFont(parent->widget->font());
  widget->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  widget->setVisible((style & WS_VISIBLE) != 0);
  parent->children.push_back(control);
  AddWindow(control);
  return control;
}

RECT SheetTabRect(HWND sheet) {
  SheetState* state = SheetOf(sheet);
  if (!state) return RECT{};
  const QRect r = state->tabs->geometry();
  return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

BOOL SheetSetTabRect(HWND sheet, const RECT& rect) {
  SheetState* state = SheetOf(sheet);
  if (!state || rect.right <= rect.left || rect.bottom <= rect.top) return FALSE;
  state->tabs->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  return TRUE;
}

std::wstring SheetTabText(HWND sheet, int index) {
  SheetState* state = SheetOf(sheet);
  if (!state || index < 0 || index >= static_cast<int>(state->pages.size())) return std::wstring();
  return state->tabs->tabText(index).toStdWString();
}

}  // namespace platform::ui
