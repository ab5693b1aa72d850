// The branded message box on dialog 411: messages queued while it is open, the don't-show choice, the
// second button, growing to a long text, and one beep per run.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/TarvoMessageBox.h"

namespace tarvo::test {
namespace {

using MessageBoxTest = UiTest;
using ScriptedBox = Scripted<CTarvoMessageBox>;

// The text is put between the tags unescaped, so it must be valid inside markup. An empty key
// means a message without the don't-show choice, and a noBeep of 1 keeps it silent.
MessageBoxContent Message(const std::wstring& text, const std::wstring& key = L"", int noBeep = 0) {
  MessageBoxContent content;
  content.m_Title = L"Note";
  content.m_Text = L"<TextBlock>" + text + L"</TextBlock>";
  content.m_Key = key;
  content.m_NoBeep = noBeep;
  return content;
}

void PressOk(CDialog& box) { platform::ui::test::Click(box.GetDlgItem(IDOK)); }

TEST_F(MessageBoxTest, QueuedMessagesCountDownOnTheOkButtonAndOnlyTheFirstBeeps) {
  int beeps = platform::ui::test::BeepCount();
  ScriptedBox box(nullptr);
  std::vector<std::wstring> okTexts, shown;
  // The script runs while the outer ShowOrQueue below has the box open. That is why the calls in
  // here only queue their message and return 0, while the outer one returns 1 once the box was
  // closed with OK.
  box.script = [&](ScriptedBox& b) {
    EXPECT_EQ(b.ShowOrQueue(Message(L"second")), 0);
    EXPECT_EQ(b.ShowOrQueue(Message(L"third", L"", 1)), 0);
    for (int i = 0; i < 3; ++i) {
      // Read before the press, since each press moves on to the next message; the third finds none
      // left and closes the box.
      okTexts.push_back(TextOf(b.GetDlgItem(IDOK)));
      shown.push_back(b.Current().m_Text);
      PressOk(b);
    }
  };
  EXPECT_EQ(box.ShowOrQueue(Message(L"first")), 1);
  EXPECT_EQ(okTexts, (std::vector<std::wstring>{L"OK (2 more)", L"OK (1 more)", L"OK"}));
  EXPECT_EQ(shown[2], L"<TextBlock>third</TextBlock>");
  // Compared with the count at the start, because the counter is not reset here. The second
  // message allows a beep but comes after the first has used the only one; the third is silent by
  // its own flag.
  EXPECT_EQ(platform::ui::test::BeepCount() - beeps, 1);
  EXPECT_EQ(box.QueuedCount(), 0u);
}

TEST_F(MessageBoxTest, NoBeepMessagesNeverBeep) {
  int beeps = platform::ui::test::BeepCount();
  ScriptedBox box(nullptr);
  box.script = [&](ScriptedBox& b) {
    b.ShowOrQueue(Message(L"loud"));  // queued: its turn comes after the quiet first one
    PressOk(b);
    PressOk(b);
  };
  box.ShowOrQueue(Message(L"quiet", L"", 1));
  EXPECT_EQ(platform::ui::test::BeepCount() - beeps, 1);  // the second message was the first to beep
}

TEST_F(MessageBoxTest, DontShowAgainStoresTheChoiceAndDropsQueuedMessagesOfTheKey) {
  ScriptedBox box(nullptr);
  // Both start as the opposite of what is expected, so a script that never ran fails the test.
  bool checkVisible = false, checkVisibleWithoutKey = true;
  std::wstring after;
  box.script = [&](ScriptedBox& b) {
    b.ShowOrQueue(Message(L"again", L"K"));
    b.ShowOrQueue(Message(L"other", L""));
    b.ShowOrQueue(Message(L"and again", L"K"));
    HWND check = b.GetDlgItem(IDC_MESSAGEBOX_DONT_SHOW);
    checkVisible = IsWindowVisible(check);
    EXPECT_EQ(TextOf(check), L"Don't show this message again.");
    // BM_SETCHECK changes the state without a click notification, so the box has to read the check
    // when OK is pressed.
    SendMessageW(check, BM_SETCHECK, BST_CHECKED, 0);
    // Stores the choice for K and drops both waiting messages with that key. Only "other" is left;
    // it becomes the current message, so the queue is already empty while it shows.
    PressOk(b);
    after = b.Current().m_Text;
    EXPECT_EQ(b.QueuedCount(), 0u);
    checkVisibleWithoutKey = IsWindowVisible(check);
    PressOk(b);
  };
  ASSERT_TRUE(ShouldShowMessage(L"K"));
  box.ShowOrQueue(Message(L"first", L"K"));
  EXPECT_TRUE(checkVisible);
  EXPECT_FALSE(checkVisibleWithoutKey);
  EXPECT_EQ(after, L"<TextBlock>other</TextBlock>");
  EXPECT_TRUE(m_settings->GetBool(L"dont_show_K"));
  EXPECT_FALSE(ShouldShowMessage(L"K"));
  EXPECT_TRUE(ShouldShowMessage(L"k"));  // keys are case-sensitive
  EXPECT_TRUE(ShouldShowMessage(L""));
  // A suppressed message is not shown at all and counts as OK.
  CTarvoMessageBox quiet(nullptr);
  // This box has no script to press a button, so the call can return by itself only if the box is
  // never opened.
  EXPECT_TRUE(quiet.ShowMessage(L"common.ok", L"<TextBlock>x</TextBlock>", {}, L"K"));
}

TEST_F(MessageBoxTest, TheSecondButtonEndsTheQuestionWithFalse) {
  SetUIString(L"common.yes", L"Yes");
  SetUIString(L"common.no", L"No");
  // A new box for each answer: OK must give true and the button with id 2 must give false.
  for (int button : {IDOK, 2}) {
    ScriptedBox box(nullptr);
    box.SetButtonTexts(L"common.yes", L"common.no");
    bool bothVisible = false;
    std::wstring title;
    box.script = [&](ScriptedBox& b) {
      bothVisible = IsWindowVisible(b.GetDlgItem(IDOK)) && IsWindowVisible(b.GetDlgItem(2));
      EXPECT_EQ(TextOf(b.GetDlgItem(2)), L"No");
      EXPECT_EQ(TextOf(b.GetDlgItem(IDOK)), L"Yes");
      title = TextOf(b.m_hWnd);
      platform::ui::test::Click(b.GetDlgItem(button));
    };
    EXPECT_EQ(box.ShowMessage(L"common.no", L"<TextBlock>Replace %name%?</TextBlock>", {{L"name", L"a&b.txt"}}, L""),
              button == IDOK);
    EXPECT_TRUE(bothVisible);
    EXPECT_EQ(title, L"Desktop Agent - No");  // the neutral brand has no short product name
    // The value is escaped when it is filled in, and the last message can still be read after the
    // box has closed.
    EXPECT_EQ(box.Current().m_Text, L"<TextBlock>Replace a&amp;b.txt?</TextBlock>");
  }
}

TEST_F(MessageBoxTest, ALongTextGrowsTheBoxButAShortOneKeepsItsTemplateSize) {
  std::wstring words;
  for (int i = 0; i < 150; ++i) words += L"words ";
  RECT small{}, large{}, okSmall{}, okLarge{};
  // Each round writes to its own pair of rectangles through the pointers, so both sizes are there
  // to compare after the loop.
  for (auto [text, rect, ok] : {std::tuple{std::wstring(L"short"), &small, &okSmall},
                                std::tuple{words, &large, &okLarge}}) {
    ScriptedBox box(nullptr);
    // The names rect and ok come from a structured binding, which a lambda could not capture
    // directly before C++20, hence the copies made in the capture list.
    box.script = [&, rect = rect, ok = ok](ScriptedBox& b) {
      *rect = RectOf(b.m_hWnd);
      *ok = b.GetChildRectInParent(b.GetDlgItem(IDOK));
      if (rect == &large) platform::ui::test::SaveScreenshot(b.m_hWnd, L"/tmp/ui_message_box.png");
      PressOk(b);
    };
    MessageBoxContent content = Message(text);
    // Replaces the markup made by Message, which does not wrap: the 900 characters would otherwise
    // stay on one line and not make the box taller.
    content.m_Text = L"<TextBlock TextWrapping='Wrap'>" + text + L"</TextBlock>";
    box.ShowOrQueue(content);
  }
  EXPECT_GE(small.right - small.left, 300);  // 325 dialog units at the sans face's base units
  EXPECT_GT(large.bottom - large.top, small.bottom - small.top);
  EXPECT_GE(large.right - large.left, small.right - small.left);
  // The button moves down by exactly as much as the box grows, so its distance from the bottom
  // edge stays the same. A box 80 pixels taller has its button 80 pixels lower.
  EXPECT_EQ(okLarge.top - okSmall.top, (large.bottom - large.top) - (small.bottom - small.top));
}

}  // namespace
}  // namespace tarvo::test
