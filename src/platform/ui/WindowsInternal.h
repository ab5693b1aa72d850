// The layer's window objects behind HWND, device contexts behind HDC and drawing objects behind HGDIOBJ.
// UI thread only, except PostMessageW, which only queues an event.
#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QPen>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "win_commctrl.h"
#include "win_window.h"

class QPainter;
class QPlainTextEdit;

namespace platform::ui {
class IDropFilesHandler;
// A class registered by the program (RegisterClassW).
struct WindowClass {
  std::wstring name;  // lower case
  HBRUSH background = nullptr;
  HCURSOR cursor = nullptr;
};
// The registered class of that name (any case), or null.
const WindowClass* FindWindowClass(const std::wstring& name);
}  // namespace platform::ui

struct HWND__ {
  enum Kind {
    Dialog, PushButton, CheckBox, RadioButton, GroupBox, Static, Picture, Edit, Desktop, Taskbar, ListBox, HtmlView, ListView,
    ComboBox, Trackbar, ProgressBar, TimePicker, PropertyGrid
  };
  explicit HWND__(Kind kind = Static) : kind(kind) {}
  Kind kind;
  QWidget* widget = nullptr;  // a dialog's widget is ours to delete; a control's belongs to its dialog's
  HWND parent = nullptr;
  int id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR userData = 0;
  DLGPROC proc = nullptr;  // dialogs
  std::vector<HWND> children;
  std::map<UINT_PTR, std::unique_ptr<QTimer>> timers;
  std::set<UINT_PTR> pendingTimers;  // elapsed, WM_TIMER not yet delivered
  std::wstring text;
  HFONT font = nullptr;      // borrowed, as on Windows
  HBITMAP image = nullptr;   // pictures: borrowed, unless it is ownImage
  HBITMAP ownImage = nullptr;  // pictures: the template's bitmap, deleted with the window
  platform::ui::IPaintHandler* painter = nullptr;
  platform::ui::IMouseHandler* mouse = nullptr;
  platform::ui::ITimerHandler* timerHandler = nullptr;
  platform::ui::IDropFilesHandler* dropHandler = nullptr;
  HCURSOR cursor = nullptr;
  const platform::ui::WindowClass* windowClass = nullptr;  // windows of a registered class
  RECT templateRect{};       // pixels, from the template
  INT_PTR result = 0;
  bool ended = false;
  bool modeless = false;    // dialogs made by CreateDialogIndirectParamW, and modeless sheets
  bool checkList = false;   // list boxes: the lines carry check boxes
  bool hasBalloon = false;  // edits: the last balloon tip shown
  std::wstring balloonTitle, balloonText;
  int balloonIcon = 0;
};

struct HGDIOBJ__ {
  enum Kind { Brush, Pen, Bitmap, Font };
  explicit HGDIOBJ__(Kind kind) : kind(kind) {}
  Kind kind;
  COLORREF color = 0;
  int penStyle = 0;
  int penWidth = 1;
  QImage image;
  QFont font;
  LOGFONTW logFont{};
};

namespace platform::ui {
// The objects a new device context starts with, as Windows' BLACK_PEN and WHITE_BRUSH; never deleted.
HPEN StockPen();
HBRUSH StockBrush();
}  // namespace platform::ui

struct HDC__ {
  QPainter* painter = nullptr;  // null: a context for measuring only
  QWidget* widget = nullptr;
  HBITMAP bitmap = nullptr;     // memory contexts: the selected bitmap
  HPEN pen = platform::ui::StockPen();
  HBRUSH brush = platform::ui::StockBrush();
  HFONT font = nullptr;
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
  POINT position{};
  bool ownsPainter = false;
};

namespace platform::ui {

// Makes the application object (QApplication) on first use; the calling thread becomes the UI thread.
void EnsureApplication();
// Frame windows (win_framewindow.h): whether the window is one; the size a move or resize may give it
// (its procedure asked with WM_GETMINMAXINFO, the answer kept as the limits of the user's resizing);
// its procedure told of a new place or size (WM_MOVE, WM_SIZE) after a change from before, and of its
// showing or hiding (WM_SHOWWINDOW) before it happens.
bool IsFrameWindow(HWND window);
QSize FrameTrackedSize(HWND window, QSize wanted);
void FrameGeometryChanged(HWND window, const QRect& before);
void FrameShowing(HWND window, bool show);
// The live window behind the handle, or null for a destroyed or unknown one.
HWND__* LiveWindow(HWND window);
// The serial of the live window behind the handle (never given to another window, though the handle may
// be), or 0 for a destroyed or unknown one.
uint64_t WindowSerial(HWND window);
void AddWindow(HWND window);
// Forgets the window and its descendants (timers stop, posted messages are dropped).
void RemoveWindow(HWND window);
// DestroyWindow of a window of this part: false when the window is none of its (the base layer's
// windows then), else true with DestroyWindow's answer. A dialog made by CreateDialogIndirectParamW (or
// a modeless sheet) is destroyed (WM_DESTROY, then the window, its controls and whatever is embedded in
// it or owned by it); any other window of this part is refused (FALSE, 1400).
bool DestroyOwnDialog(HWND window, BOOL& result);
// Destroys the modeless dialogs embedded in the window or owned by it (a frame or a dialog that goes
// takes its forms and its modeless windows along).
void DestroyEmbeddedDialogs(HWND window);
// The dialog's procedure answer, or 0 when the window is no dialog.
INT_PTR CallProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// What a window does with a message its procedure leaves: texts, checks, images, fonts, balloon tips,
// and WM_CLOSE as Cancel for a dialog.
LRESULT DefaultProcessing(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
QColor ToQColor(COLORREF color);
// A caption as shown: "&x" marks x as the mnemonic and "&&" is one "&".
QString WithoutMnemonics(const std::wstring& text);
// The dots per inch the contexts report.
int LogPixels();
// The font "MS Shell Dlg" 8 (or the template's) at the layer's density.
QFont DialogFont(const std::wstring& face, int pointSize, int weight, bool italic);
// The mean colour of the picture's pixels; CLR_INVALID for an empty picture.
COLORREF MeanColour(const QImage& picture);
// A multi-line edit's text as Windows gives it ("\r\n" between lines) and as the toolkit keeps it ("\n");
// the text of the edit's window (as the program set it while the user changed nothing).
std::wstring ToWindowsLines(const QString& text);
// The property of a multi-line edit that holds its EM_LIMITTEXT limit (characters).
inline constexpr const char* kEditTextLimit = "tarvoTextLimit";
// Set while the program's WM_SETTEXT replaces a multi-line edit's text.
inline constexpr const char* kEditSettingText = "tarvoSettingText";
QString FromWindowsLines(const std::wstring& text);
std::wstring EditLinesText(HWND__* window, const QPlainTextEdit* lines);
// Writes what the screen shows of the area (global coordinates) to a PNG file, once the display drew
// what was pending; false without a screen or a picture.
bool SaveScreenArea(const QRect& area, const wchar_t* pngPath);
// Paints the window's background (WM_ERASEBKGND, else the WM_CTLCOLORDLG brush) on the painter.
void EraseDialogBackground(HWND dialog, QPainter& painter);
// Paints a static: the parent's WM_CTLCOLORSTATIC brush and colours, then its handler or text.
void PaintStatic(HWND control, QPainter& painter);
// The text as a static with an ellipsis style shows it in the width: whole when it fits, else shortened
// with "..." at its end or, for a path, in its middle (the part after the last backslash kept whole
// while it fits).
QString Shortened(const QString& text, const QFontMetrics& metrics, int width, bool path);
// The widget property that marks a control painted by its paint handler.
inline constexpr const char* kHandlerPaintsFace = "tarvoHandlerPaintsFace";
// What a paint handler draws on a control whose own painting drew the rest (a push button's bevel).
void PaintHandledFace(HWND control, QPainter& painter);
// Notes a text just drawn (drawn: the room it took, box: the room it was given, empty for none) for
// test::ShownTexts while it looks; nothing otherwise.
void NoteDrawnText(QPainter& painter, const QRectF& drawn, const QRectF& box, const QString& text);
// The common controls of win_commctrl.h (CommonControls.cpp): the widget of a template item of one of
// their classes (the class name in lower case), null for another class; their messages (true when the
// window is one of them, with the answer); an image of an image list (a null icon when there is none)
// and the list's image size (empty for a list that is gone).
QWidget* MakeCommonControl(HWND dialog, HWND control, const std::wstring& className, DWORD style, QWidget* parent);
bool CommonControlProcessing(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer);
QIcon ImageListIcon(HIMAGELIST list, int index);
QSize ImageListSize(HIMAGELIST list);
// The property of a list view's widget that holds its small image list (LVM_SETIMAGELIST).
inline constexpr char kListViewImagesProperty[] = "tarvoSmallImages";
// A modal loop of the toolkit (a dialog's, a sheet's, a message box's, a menu's, a folder browser's)
// that ends on the thread's quit message, as the system's modal loops do: run runs the loop, end makes
// it return. The quit stays in the UI thread's queue for the loop outside. A quit that waits already
// keeps the loop from starting (false; true when it ran).
bool RunModalLoop(const std::function<void()>& run, const std::function<void()>& end);
// While a modal loop runs: hands the UI thread's queued messages to the program's handler, then ends
// every modal loop when a quit waits. Called on the UI thread whenever a message is queued for it.
void ServeModalLoops();
// The display prompt's file dialog (GetOpenFileNameW, GetSaveFileNameW): a modal dialog over the owner
// that opens an existing file or names one to save as, starting at the initial path (a folder, or a
// file in its folder), showing the "*.ext" pattern's files when given; true with the chosen file's
// Windows path. A test's folder-browser script answers it instead of a person while one is set. On the
// interface's thread.
bool ChooseFileOnDisplay(HWND owner, bool save, const std::wstring& initialPath, const std::wstring& pattern,
                         std::wstring& chosen);

}  // namespace platform::ui
