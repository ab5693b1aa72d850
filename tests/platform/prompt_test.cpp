/*
 * Checks that message boxes and file dialogs go to an installed prompt, and what they answer when
 * there is none. The prompt is process-wide state: InstalledPrompt puts one in place for a scope,
 * the Win32-style call hands its arguments over, and the prompt's answer becomes the call's
 * result. Without a prompt, a message box answers its default button and a file dialog reports
 * that nothing was chosen. Each test therefore depends on no other prompt being left installed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingPrompt.h"
#include "windows.h"

namespace {

using tarvo::test::InstalledPrompt;

TEST(MessageBox, WithoutPromptAnswersTheDefaultButton) {
  struct Case {
    UINT type;
    int answer;
  };
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_DEFBUTTON2, IDOK},  // a default beyond the set: the first button
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON3, IDOK},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
      {MB_YESNOCANCEL, IDYES},
      {MB_YESNOCANCEL | MB_DEFBUTTON2 | MB_ICONQUESTION, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_YESNOCANCEL | MB_DEFBUTTON4, IDYES},
      {MB_YESNO | MB_ICONWARNING, IDYES},
      {MB_YESNO | MB_DEFBUTTON2 | MB_TOPMOST | MB_SETFOREGROUND, IDNO},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
      {MB_ICONERROR | MB_SYSTEMMODAL, IDOK},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageBoxW(nullptr, L"text", L"caption", c.type), c.answer) << c.type;
  // Cleared first, so the error read below can only come from the refused call.
  SetLastError(0);
  EXPECT_EQ(MessageBoxW(nullptr, L"text", L"caption", 0x7), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MSGBOX_STYLE);
}

TEST(MessageBox, InstalledPromptReceivesTheBoxAndAnswers) {
  // Declared outside the block so that it outlives its installation and its boxes can still be
  // counted afterwards.
  tarvo::test::RecordingPrompt prompt(IDNO);
  {
    InstalledPrompt installed(&prompt);
    HWND owner = reinterpret_cast<HWND>(0x1234);
    EXPECT_EQ(MessageBoxW(owner, L"Delete the file?", L"Agent", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), IDNO);
    prompt.answer = IDOK;
    EXPECT_EQ(MessageBoxW(nullptr, nullptr, nullptr, MB_OK), IDOK);
    // An unknown button set reaches no prompt.
    EXPECT_EQ(MessageBoxW(nullptr, L"x", L"y", 0xF), 0);
    // Three calls were made but the refused one is not recorded; ASSERT stops here because the
    // lines below index the boxes.
    ASSERT_EQ(prompt.boxes.size(), 2u);
    EXPECT_EQ(prompt.boxes[0].owner, owner);
    EXPECT_EQ(prompt.boxes[0].text, L"Delete the file?");
    EXPECT_EQ(prompt.boxes[0].caption, L"Agent");
    EXPECT_EQ(prompt.boxes[0].type, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    EXPECT_EQ(prompt.boxes[1].text, L"");
    EXPECT_EQ(prompt.boxes[1].caption, L"");
    // SetPrompt returns the prompt that was in place, so passing the same one reads it without
    // changing it.
    EXPECT_EQ(platform::SetPrompt(&prompt), &prompt);
  }
  // Taken away again: the default answers once more and the prompt hears nothing.
  EXPECT_EQ(MessageBoxW(nullptr, L"t", L"c", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, L"t", L"c", MB_OKCANCEL), IDOK);
  EXPECT_EQ(prompt.boxes.size(), 2u);
}

}  // namespace

namespace {

// Answers every file dialog with its path, after recording what it was asked.
class FileAnswer : public tarvo::test::RecordingPrompt {
 public:
  bool ChooseFile(HWND, bool save, const std::wstring& initial, const std::wstring& pattern,
                  std::wstring& chosen) override {
    asked = (save ? L"save " : L"open ") + initial + L" " + pattern;
    chosen = answer;
    // An empty answer stands for Cancel.
    return !answer.empty();
  }
  std::wstring answer, asked;
};

TEST(FileDialogs, GoToThePromptWithTheFirstPatternAndFitTheAnswerIntoTheBuffer) {
  wchar_t file[16] = L"C:\\start";
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  // Label and pattern alternate, each ended by a null; the literal's own terminator adds the empty
  // string that closes the list.
  dialog.lpstrFilter = L"String files(*.strings)\0*.strings\0All\0*.*\0";
  dialog.lpstrFile = file;
  dialog.nMaxFile = 16;
  EXPECT_FALSE(GetOpenFileNameW(&dialog));  // no prompt: nothing chosen
  EXPECT_STREQ(file, L"C:\\start");

  FileAnswer prompt;
  // Declared after the prompt, so it is destroyed first and no dangling prompt stays installed.
  InstalledPrompt installed(&prompt);
  // 12 characters and a terminator, 13 in all, fit the buffer of 16.
  prompt.answer = L"C:\\a.strings";
  EXPECT_TRUE(GetSaveFileNameW(&dialog));
  EXPECT_STREQ(file, L"C:\\a.strings");
  EXPECT_EQ(prompt.asked, L"save C:\\start *.strings");

  prompt.answer = L"C:\\a much longer name.strings";  // 29 characters for a buffer of 16
  EXPECT_FALSE(GetOpenFileNameW(&dialog));
  EXPECT_EQ(GetLastError(), 122u);
  // The answer that was too long left the earlier path whole, not cut short.
  EXPECT_STREQ(file, L"C:\\a.strings");
  prompt.answer.clear();  // Cancel
  EXPECT_FALSE(GetOpenFileNameW(&dialog));
}

}  // namespace
