// MessageBoxW over QMessageBox.
#include "win_displayprompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "WindowsInternal.h"

namespace platform::ui {
namespace {

// Shows MessageBoxW prompts through QMessageBox and returns the Windows answer code of the button
// that closed them. Calls from other threads are handed to the application object's thread and
// wait there for the answer. ShowBox translates the type bits into buttons, icon and default, runs
// the modal loop, then maps the clicked button back to its code. The script slot and the open-box
// pointer are shared with the test functions, which look at the box and press its buttons while
// that loop runs.
std::function<void(const test::MessageBoxView&)>& Script() {
  static std::function<void(const test::MessageBoxView&)> script;
  return script;
}

QPointer<QMessageBox>& OpenBox() {
  static QPointer<QMessageBox> box;
  return box;
}

struct ButtonSpec {
  int answer;
  const char* text;
};

// The buttons of each set, with the system box's texts, in the order it shows them.
std::vector<ButtonSpec> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    case MB_CANCELTRYCONTINUE: return {{IDCANCEL, "Cancel"}, {IDTRYAGAIN, "&Try Again"}, {IDCONTINUE, "&Continue"}};
    // MB_OK lands here, and so does any set value not listed above, so the list is never empty and
    // ShowBox can index its first entry.
    default: return {{IDOK, "OK"}};
  }
}

QMessageBox::Icon IconOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

UINT IconFlagOf(QMessageBox::Icon icon) {
  switch (icon) {
    case QMessageBox::Critical: return MB_ICONHAND;
    case QMessageBox::Question: return MB_ICONQUESTION;
    case QMessageBox::Warning: return MB_ICONEXCLAMATION;
    case QMessageBox::Information: return MB_ICONASTERISK;
    default: return 0;
  }
}

// Drops the mnemonic marks so labels compare as they read on screen: "&Try Again" becomes "Try
// Again".
std::wstring Plain(const QString& text) {
  QString plain = text;
  plain.remove(QLatin1Char('&'));
  return plain.toStdWString();
}

test::MessageBoxView ViewOf(const QMessageBox& box) {
  test::MessageBoxView view;
  view.caption = box.windowTitle().toStdWString();
  view.text = box.text().toStdWString();
  for (QAbstractButton* button : box.buttons()) view.buttons.push_back(Plain(button->text()));
  if (QPushButton* chosen = box.defaultButton()) view.defaultButton = Plain(chosen->text());
  view.icon = IconFlagOf(box.icon());
  view.modal = box.isModal();
  view.topmost = (box.windowFlags() & Qt::WindowStaysOnTopHint) != 0;
  return view;
}

// Shown on the interface's thread.
int ShowBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
  HWND__* parent = LiveWindow(owner);
  QMessageBox box(parent && parent->widget ? parent->widget->window() : nullptr);
  box.setWindowTitle(QString::fromStdWString(caption));
  box.setText(QString::fromStdWString(text));
  // Without this Qt guesses the format, and a message that happens to contain tags would be
  // rendered as rich text.
  box.setTextFormat(Qt::PlainText);
  box.setIcon(IconOf(type));
  box.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  if (type & (MB_TOPMOST | MB_SYSTEMMODAL | MB_SETFOREGROUND | MB_SERVICE_NOTIFICATION))
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  const std::vector<ButtonSpec> specs = ButtonsOf(type);
  std::vector<std::pair<QAbstractButton*, int>> answers;
  QAbstractButton* cancel = nullptr;
  for (const ButtonSpec& spec : specs) {
    // One role for all keeps them in the set's order (the toolkit would sort roles its own way).
    QAbstractButton* button = box.addButton(QString::fromLatin1(spec.text), QMessageBox::ActionRole);
    answers.emplace_back(button, spec.answer);
    if (spec.answer == IDCANCEL) cancel = button;
  }
  // The default button as the call names it (the first when the set has fewer); Escape answers Cancel
  // when there is one, and the only button of a box with one.
  const size_t index = (type & MB_DEFMASK) >> 8;
  const size_t chosen = index < answers.size() ? index : 0;
  if (auto* push = qobject_cast<QPushButton*>(answers[chosen].first)) box.setDefaultButton(push);
  box.setEscapeButton(cancel ? cancel : answers.size() == 1 ? answers[0].first : nullptr);
  // Taking the script out of the slot makes it serve one box; a box opened later, even by the
  // script itself, finds the slot empty unless it is set again.
  if (auto script = std::exchange(Script(), nullptr)) {
    // exec() below blocks until the box closes, so the script has to be queued beforehand and run
    // from the event loop.
    QTimer::singleShot(0, &box, [&box, script] { script(ViewOf(box)); });
  }
  // Boxes can nest: the inner one replaces the outer here and puts it back on closing, so
  // PressMessageBoxButton acts on the innermost.
  QPointer<QMessageBox> previous = OpenBox();
  OpenBox() = &box;
  RunModalLoop([&] { box.exec(); }, [&] { box.done(0); });
  OpenBox() = previous;
  // For buttons added by text, exec() returns no usable code, so the answer is found by comparing
  // button pointers.
  QAbstractButton* pressed = box.clickedButton();
  for (const auto& [button, answer] : answers)
    if (button == pressed) return answer;
  // Closed otherwise (the window manager's close): as Escape, or the default answer.
  if (cancel) return IDCANCEL;
  // A Yes/No box with MB_DEFBUTTON2 that is closed without a click therefore answers IDNO.
  return answers[chosen].second;
}

class QtPrompt : public platform::IPrompt {
 public:
  int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override {
    EnsureApplication();
    QCoreApplication* application = QCoreApplication::instance();
    // A blocking queued call to the thread it is made from would deadlock, so that thread shows
    // the box directly.
    if (QThread::currentThread() == application->thread()) return ShowBox(owner, text, caption, type);
    int answer = 0;
    // Blocking keeps the captured references valid, as this frame stays alive until the lambda has
    // run. The application's thread must be processing events, or the caller waits on.
    QMetaObject::invokeMethod(
        application, [&] { answer = ShowBox(owner, text, caption, type); }, Qt::BlockingQueuedConnection);
    return answer;
  }
  bool ChooseFile(HWND owner, bool save, const std::wstring& initialPath, const std::wstring& pattern,
                  std::wstring& chosen) override {
    EnsureApplication();
    QCoreApplication* application = QCoreApplication::instance();
    if (QThread::currentThread() == application->thread())
      return ChooseFileOnDisplay(owner, save, initialPath, pattern, chosen);
    bool answer = false;
    QMetaObject::invokeMethod(
        application, [&] { answer = ChooseFileOnDisplay(owner, save, initialPath, pattern, chosen); },
        Qt::BlockingQueuedConnection);
    return answer;
  }
};

}  // namespace

// True when Qt runs on a platform plugin that draws to a real display. The application object has
// to exist first, because the platform name is settled when it is created.
bool HasUserDisplay() {
  EnsureApplication();
  const QString name = QGuiApplication::platformName();
  return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

platform::IPrompt& DisplayPrompt() {
  static QtPrompt prompt;
  return prompt;
}

// Must be called before the box is shown, since ShowBox takes the script just before its modal
// loop. A second call replaces a script not yet used.
void test::SetMessageBoxScript(std::function<void(const MessageBoxView&)> script) { Script() = std::move(script); }

// Expects the label without its mnemonic mark, "Yes" and not "&Yes". Returns false when no box is
// open or no button matches.
bool test::PressMessageBoxButton(const std::wstring& text) {
  QMessageBox* box = OpenBox();
  if (!box) return false;
  for (QAbstractButton* button : box->buttons()) {
    if (Plain(button->text()) != text) continue;
    button->click();
    return true;
  }
  return false;
}

}  // namespace platform::ui
