// The common controls of win_commctrl.h over Qt widgets: drop-down lists, trackbars, progress bars, time
// pickers and image lists.
#include <QComboBox>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QTime>
#include <QTimeEdit>
#include <algorithm>
#include <mutex>
#include <set>

#include "WindowsInternal.h"
#include "win_commctrl.h"
#include "win_error.h"

struct HIMAGELIST__ {
  // The size of one cell; ImageList_AddMasked cuts strips by it and ImageList_ReplaceIcon fits
  // pictures to it.
  int width = 0;
  int height = 0;
  std::vector<QImage> images;
};

namespace platform::ui {
namespace {

// The image lists not destroyed yet; UI thread.
std::set<HIMAGELIST>& LiveImageLists() {
  // Allocated and not freed, so the set stays usable while other static objects are destroyed at
  // exit.
  static auto* lists = new std::set<HIMAGELIST>;
  return *lists;
}

// Only the address is looked up and the list is not dereferenced, so a handle that was already
// destroyed gives null instead of a read of freed memory. Callers test this before they touch the
// list's fields.
HIMAGELIST LiveImageList(HIMAGELIST list) { return LiveImageLists().count(list) ? list : nullptr; }

LRESULT ComboProcessing(QComboBox* combo, UINT message, WPARAM wParam, LPARAM lParam) {
  // Blocks the combo box's signals until the function returns, so a change made by a message is
  // not reported to the dialog as the user's choice.
  QSignalBlocker quiet(combo);
  const int count = combo->count();
  // Read as signed, so the -1 that callers pass for "no line" becomes an invalid index and not a
  // huge one.
  const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
  const bool valid = index >= 0 && index < count;
  switch (message) {
    case CB_ADDSTRING:
      if (!lParam) return CB_ERR;
      {
        // As on Windows, adding a line selects none (Qt would select the first line of an empty list).
        const int selected = combo->currentIndex();
        // The item data starts as 0, which CB_GETITEMDATA returns until CB_SETITEMDATA changes it.
        combo->addItem(QString::fromWCharArray(reinterpret_cast<LPCWSTR>(lParam)), QVariant(qlonglong(0)));
        combo->setCurrentIndex(selected);
      }
      // The count from before the insertion is the new line's index: with three lines present the
      // fourth gets 3.
      return count;
    case CB_GETCOUNT:
      return count;
    case CB_GETCURSEL:
      return combo->currentIndex() >= 0 ? combo->currentIndex() : CB_ERR;
    case CB_SETCURSEL:
      // An index outside the list clears the selection. The answer is then CB_ERR, even when -1
      // was passed on purpose to clear it.
      combo->setCurrentIndex(valid ? index : -1);
      return valid ? index : CB_ERR;
    case CB_RESETCONTENT:
      combo->clear();
      return TRUE;
    case CB_GETLBTEXTLEN:
      return valid ? static_cast<LRESULT>(combo->itemText(index).toStdWString().size()) : CB_ERR;
    case CB_GETLBTEXT: {
      if (!valid || !lParam) return CB_ERR;
      std::wstring text = combo->itemText(index).toStdWString();
      // No buffer size is passed, so the caller must provide room for the length from
      // CB_GETLBTEXTLEN plus the terminating null.
      text.copy(reinterpret_cast<LPWSTR>(lParam), text.size());
      reinterpret_cast<LPWSTR>(lParam)[text.size()] = 0;
      return static_cast<LRESULT>(text.size());
    }
    case CB_GETITEMDATA:
      return valid ? static_cast<LRESULT>(combo->itemData(index).toLongLong()) : CB_ERR;
    case CB_SETITEMDATA:
      if (!valid) return CB_ERR;
      combo->setItemData(index, QVariant(qlonglong(lParam)));
      return TRUE;
  }
  return 0;
}

LRESULT TrackbarProcessing(QSlider* slider, UINT message, LPARAM lParam) {
  // Setting a range can also move the value, so signals are blocked for all messages, not just for
  // TBM_SETPOS.
  QSignalBlocker quiet(slider);
  const int value = static_cast<int>(lParam);
  switch (message) {
    case TBM_GETPOS:
      return slider->value();
    case TBM_GETRANGEMIN:
      return slider->minimum();
    case TBM_GETRANGEMAX:
      return slider->maximum();
    case TBM_SETPOS:
      slider->setValue(value);  // kept inside the range
      return 0;
    case TBM_SETRANGE:
      // The low word is the minimum and the high word the maximum. A maximum below the minimum is
      // raised to it: 10 and 5 give the range 10 to 10.
      slider->setRange(LOWORD(lParam), std::max<int>(LOWORD(lParam), HIWORD(lParam)));
      return 0;
    case TBM_SETRANGEMIN:
      slider->setMinimum(value);
      return 0;
    case TBM_SETRANGEMAX:
      slider->setMaximum(value);
      return 0;
  }
  return 0;
}

LRESULT ProgressProcessing(QProgressBar* bar, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case PBM_SETPOS: {
      // A Qt progress bar that was reset holds a value one below its minimum; it is reported as
      // the minimum.
      const int before = bar->value() < bar->minimum() ? bar->minimum() : bar->value();
      // QProgressBar ignores a value outside its range, so it is clamped first: 150 on a bar from
      // 0 to 100 shows 100.
      bar->setValue(std::clamp(static_cast<int>(wParam), bar->minimum(), bar->maximum()));
      return before;
    }
    case PBM_GETPOS:
      return bar->value() < bar->minimum() ? bar->minimum() : bar->value();
    case PBM_SETRANGE32: {
      // The old limits are packed as 16-bit halves, minimum in the low word, and must be read
      // before setRange changes them.
      const LRESULT before = MAKELPARAM(bar->minimum(), bar->maximum());
      const int low = static_cast<int>(wParam);
      const int high = std::max(low, static_cast<int>(lParam));
      // Qt resets the bar when its value falls outside a new range, so the position is carried
      // over by hand: 80 on 0 to 100 becomes 50 when the range shrinks to 0 to 50.
      const int position = std::clamp(bar->value(), low, high);
      bar->setRange(low, high);
      bar->setValue(position);
      return before;
    }
    case PBM_GETRANGE:
      return wParam ? bar->minimum() : bar->maximum();
  }
  return 0;
}

LRESULT PickerProcessing(QTimeEdit* picker, UINT message, LPARAM lParam) {
  auto* time = reinterpret_cast<SYSTEMTIME*>(lParam);
  // Without a structure a query answers -1 and a set answers FALSE.
  if (!time) return message == DTM_GETSYSTEMTIME ? -1 : FALSE;
  if (message == DTM_SETSYSTEMTIME) {
    QSignalBlocker quiet(picker);
    // The remainders keep the parts in range, as QTime would be invalid otherwise: hour 25 becomes
    // 1. The date and milliseconds are ignored.
    picker->setTime(QTime(time->wHour % 24, time->wMinute % 60, time->wSecond % 60));
    return TRUE;
  }
  if (message == DTM_GETSYSTEMTIME) {
    const QTime shown = picker->time();
    *time = SYSTEMTIME{};
    // The widget holds only a time, so the date fields get one fixed day, Saturday 30 December
    // 1899.
    time->wYear = 1899;
    time->wMonth = 12;
    time->wDay = 30;
    time->wDayOfWeek = 6;
    time->wHour = static_cast<WORD>(shown.hour());
    time->wMinute = static_cast<WORD>(shown.minute());
    time->wSecond = static_cast<WORD>(shown.second());
    return GDT_VALID;
  }
  return 0;
}

}  // namespace

// Makes the Qt widget for a control and sets the control's kind, which CommonControlProcessing
// later relies on for its casts. Class names are compared exactly, so they must arrive in lower
// case; another class gives null and leaves the control as it was.
QWidget* MakeCommonControl(HWND dialog, HWND control, const std::wstring& className, DWORD style, QWidget* parent) {
  if (className == L"combobox") {
    control->kind = HWND__::ComboBox;
    control->text.clear();
    auto* combo = new QComboBox(parent);
    combo->setEditable(false);
    // Only the user's choice notifies: the list's messages block the signals.
    QObject::connect(combo, &QComboBox::activated, [dialog, control](int) {
      // The handler holds plain handles, so it checks that the control still exists before it
      // sends the notification.
      if (LiveWindow(control))
        CallProc(dialog, WM_COMMAND, MAKEWPARAM(control->id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(control));
    });
    return combo;
  }
  if (className == L"msctls_trackbar32") {
    control->kind = HWND__::Trackbar;
    control->text.clear();
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, 100);  // Windows' range of a new trackbar
    if (style & TBS_TOOLTIPS) slider->setToolTip(QString());
    // Only the user's moves notify: the trackbar's messages block the signals.
    QObject::connect(slider, &QSlider::valueChanged, [dialog, control, slider](int position) {
      if (!LiveWindow(control)) return;
      // While the handle is held down the moves are reported as tracking; other changes, such as
      // by keyboard, count as a final position. The position travels in the high word, so only its
      // low 16 bits arrive.
      const WORD code = slider->isSliderDown() ? TB_THUMBTRACK : TB_THUMBPOSITION;
      CallProc(dialog, WM_HSCROLL, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(control));
    });
    return slider;
  }
  if (className == L"msctls_progress32") {
    control->kind = HWND__::ProgressBar;
    control->text.clear();
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
  }
  if (className == L"sysdatetimepick32") {
    control->kind = HWND__::TimePicker;
    control->text.clear();
    auto* picker = new QTimeEdit(parent);
    picker->setDisplayFormat(QStringLiteral("H:mm:ss"));
    picker->setTime(QTime(0, 0, 0));
    return picker;
  }
  return nullptr;
}

// True means the message was handled and answer holds the result; on false answer is untouched. A
// message inside a control's number range that its function has no case for still counts as
// handled, with answer 0.
bool CommonControlProcessing(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer) {
  HWND__* w = LiveWindow(window);
  if (!w || !w->widget) return false;
  switch (w->kind) {
    case HWND__::ComboBox:
      if (message < CB_ADDSTRING || message > CB_SETITEMDATA) return false;
      answer = ComboProcessing(static_cast<QComboBox*>(w->widget), message, wParam, lParam);
      return true;
    case HWND__::Trackbar:
      if (message < TBM_GETPOS || message > TBM_SETRANGEMAX) return false;
      answer = TrackbarProcessing(static_cast<QSlider*>(w->widget), message, lParam);
      return true;
    case HWND__::ProgressBar:
      if (message < PBM_SETPOS || message > PBM_GETPOS) return false;
      answer = ProgressProcessing(static_cast<QProgressBar*>(w->widget), message, wParam, lParam);
      return true;
    case HWND__::TimePicker:
      if (message != DTM_GETSYSTEMTIME && message != DTM_SETSYSTEMTIME) return false;
      answer = PickerProcessing(static_cast<QTimeEdit*>(w->widget), message, lParam);
      return true;
    default:
      return false;
  }
}

QIcon ImageListIcon(HIMAGELIST list, int index) {
  // The list is checked first, because the index test already reads its images. An unknown list or
  // index gives an empty icon.
  if (!LiveImageList(list) || index < 0 || index >= static_cast<int>(list->images.size())) return QIcon();
  return QIcon(QPixmap::fromImage(list->images[static_cast<size_t>(index)]));
}

QSize ImageListSize(HIMAGELIST list) { return LiveImageList(list) ? QSize(list->width, list->height) : QSize(); }

namespace test {

void SelectComboLine(HWND combo, int index) {
  HWND__* w = LiveWindow(combo);
  if (!w || w->kind != HWND__::ComboBox) return;
  auto* box = static_cast<QComboBox*>(w->widget);
  if (index < 0 || index >= box->count()) return;
  box->setCurrentIndex(index);
  // Qt emits activated only for the user's own choice, not for setCurrentIndex, so it is raised
  // here to make the dialog receive CBN_SELCHANGE.
  emit box->activated(index);
}

void SetTrackbarPositionAsUser(HWND trackbar, int position) {
  HWND__* w = LiveWindow(trackbar);
  // Signals are not blocked here, unlike for TBM_SETPOS, so a changed position reaches the dialog
  // as WM_HSCROLL. Setting the current position again notifies nobody.
  if (w && w->kind == HWND__::Trackbar) static_cast<QSlider*>(w->widget)->setValue(position);
}

void SetPickerTimeAsUser(HWND picker, int hour, int minute, int second) {
  HWND__* w = LiveWindow(picker);
  if (w && w->kind == HWND__::TimePicker) static_cast<QTimeEdit*>(w->widget)->setTime(QTime(hour, minute, second));
}

}  // namespace test

}  // namespace platform::ui

// The flags, initial count and growth step are ignored, as the vector grows when needed. The
// caller owns the list until ImageList_Destroy.
HIMAGELIST ImageList_Create(int width, int height, UINT, int, int) {
  if (width <= 0 || height <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* list = new HIMAGELIST__;
  list->width = width;
  list->height = height;
  platform::ui::LiveImageLists().insert(list);
  return list;
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF mask) {
  if (!platform::ui::LiveImageList(list) || !bitmap || bitmap->kind != HGDIOBJ__::Bitmap || bitmap->image.isNull())
    return -1;
  // Works on a copy, so the caller's bitmap keeps its key colour.
  QImage strip = bitmap->image.convertToFormat(QImage::Format_ARGB32);
  const QRgb key = qRgb(GetRValue(mask), GetGValue(mask), GetBValue(mask));
  for (int y = 0; y < strip.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
    // Colours are compared without alpha; a match becomes 0, which is fully transparent.
    for (int x = 0; x < strip.width(); ++x)
      if ((line[x] & 0x00FFFFFF) == (key & 0x00FFFFFF)) line[x] = 0;
  }
  const int first = static_cast<int>(list->images.size());
  // Only whole cells are taken: a strip 50 wide in a list of width 16 gives images at 0, 16 and
  // 32, and the last two columns are dropped. Rows below the list's height are cut off.
  for (int x = 0; x + list->width <= strip.width(); x += list->width)
    list->images.push_back(strip.copy(x, 0, list->width, std::min(list->height, strip.height())));
  // The index of the first image added. A strip narrower than one cell adds none and still returns
  // the old count.
  return first;
}

int ImageList_GetImageCount(HIMAGELIST list) {
  return platform::ui::LiveImageList(list) ? static_cast<int>(list->images.size()) : 0;
}

int ImageList_ReplaceIcon(HIMAGELIST list, int i, HICON icon) {
  auto* picture = static_cast<HBITMAP>(icon);  // an icon is a bitmap here
  if (!platform::ui::LiveImageList(list) || !picture || picture->kind != HGDIOBJ__::Bitmap || picture->image.isNull())
    return -1;
  const int count = static_cast<int>(list->images.size());
  // -1 appends and other values replace an existing image; there is no insertion past the end.
  if (i < -1 || i >= count) return -1;
  QImage image = picture->image.convertToFormat(QImage::Format_ARGB32);
  if (image.size() != QSize(list->width, list->height))
    image = image.scaled(list->width, list->height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // A picture of another shape is centred on a transparent square of the list's size.
  QImage cell(list->width, list->height, QImage::Format_ARGB32);
  // A new QImage has undefined pixels, so the margins around a smaller picture must be cleared
  // first.
  cell.fill(Qt::transparent);
  QPainter painter(&cell);
  // A 48 by 24 picture in a 16 by 16 list is scaled to 16 by 8 and drawn at 0, 4.
  painter.drawImage((list->width - image.width()) / 2, (list->height - image.height()) / 2, image);
  // Painting must be finished before the cell is copied into the list.
  painter.end();
  if (i == -1) {
    list->images.push_back(cell);
    return count;
  }
  list->images[static_cast<size_t>(i)] = cell;
  return i;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  // A second call for the same handle finds it gone from the set and returns FALSE, so the list is
  // not deleted twice.
  if (!platform::ui::LiveImageList(list)) return FALSE;
  platform::ui::LiveImageLists().erase(list);
  delete list;
  return TRUE;
}
