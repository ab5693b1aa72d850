// The notification popup: where it appears, what a click on each of its parts reports to the frame,
// and when it closes by itself, on a clock the test moves.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/SPopupControl.h"
#include "win_popup.h"

namespace tarvo::test {
namespace {

// A stand-in for the frame: a window that records the popup's notifications.
struct PopupFrame {
  struct Note {
    WPARAM kind;
    int value;  // the item's id for a click, the popup's state for a change
  };
  PopupFrame() {
    RECT r = {0, 0, 10, 10};
    window = platform::ui::CreatePopupWindow(r, &PopupFrame::Proc, reinterpret_cast<LONG_PTR>(this));
  }
  ~PopupFrame() { platform::ui::DestroyPopupWindow(window); }
  static INT_PTR Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<PopupFrame*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || message != kPopupNotification) return 0;
    if (wParam == kPopupItemClicked) self->notes.push_back({wParam, reinterpret_cast<CPopupItem*>(lParam)->GetID()});
    if (wParam == kPopupStateChanged) self->notes.push_back({wParam, reinterpret_cast<CPopupControl*>(lParam)->GetPopupState()});
    return 1;
  }
  std::vector<int> Clicks() const {
    std::vector<int> ids;
    for (const Note& n : notes) {
      if (n.kind == kPopupItemClicked) ids.push_back(n.value);
    }
    return ids;
  }
  std::vector<int> States() const {
    std::vector<int> states;
    for (const Note& n : notes) {
      if (n.kind == kPopupStateChanged) states.push_back(n.value);
    }
    return states;
  }
  HWND window;
  std::vector<Note> notes;
};

class PopupControlTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    m_popup = std::make_unique<CSPopupMessage>();
    m_popup->SetClockForTests([this] { return m_now; });
    POINT away = {-500, -500};
    platform::ui::test::SetCursorPos(&away);
  }
  void TearDown() override {
    m_popup.reset();
    platform::ui::test::SetCursorPos(nullptr);
    UiTest::TearDown();
  }
  void PointAtPopup(POINT client) {
    ClientToScreen(m_popup->GetSafeHwnd(), &client);
    platform::ui::test::SetCursorPos(&client);
  }
  DWORD m_now = 100000;
  std::unique_ptr<CSPopupMessage> m_popup;
};

TEST_F(PopupControlTest, AppearsAtTheWorkAreasCorner) {
  RECT screen = RectOf(GetDesktopWindow());
  RECT bar = {screen.left, screen.bottom - 40, screen.right, screen.bottom};
  platform::ui::test::SetTaskbarRect(&bar);
  PopupFrame frame;
  ASSERT_TRUE(m_popup->ShowMessage(frame.window, 5, L"Upload done", L"Open folder", nullptr));
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT r = RectOf(m_popup->GetSafeHwnd());
  EXPECT_EQ(r.right, work.right);
  EXPECT_EQ(r.bottom, screen.bottom - 40);
  EXPECT_EQ(work.bottom, screen.bottom - 40);
  EXPECT_EQ(r.right - r.left, 350);
  EXPECT_EQ(r.bottom - r.top, 90);
  EXPECT_EQ(m_popup->GetTextItem()->GetCaption(), L"Upload done");
  EXPECT_EQ(m_popup->GetLinkItem()->GetCaption(), L"Open folder");
  // The neutral brand names no product: the caption reads the stand-in.
  EXPECT_EQ(m_popup->GetTitleItem()->GetCaption(), L"Desktop Agent");
  EXPECT_EQ(m_popup->GetShowDelay(), 5000u);
  // A popup already up is not shown twice by the control itself.
  EXPECT_FALSE(m_popup->CPopupControl::Show(frame.window));
}

// The close button and the title report id 0; the text, the link line, the icon, the body and the frame 1.
TEST_F(PopupControlTest, ClicksReportTheItemsId) {
  PopupFrame frame;
  ASSERT_TRUE(m_popup->ShowMessage(frame.window, 5, L"t", L"l", nullptr));
  HWND popup = m_popup->GetSafeHwnd();
  struct Spot {
    const char* name;
    POINT at;
    int id;
  };
  for (const Spot& spot : {Spot{"close button", {340, 12}, 0}, Spot{"title", {100, 10}, 0}, Spot{"text", {100, 40}, 1},
                           Spot{"link", {100, 80}, 1}, Spot{"icon", {20, 50}, 1}, Spot{"body", {60, 25}, 1},
                           Spot{"frame", {0, 50}, 1}}) {
    frame.notes.clear();
    platform::ui::test::ClickAt(popup, spot.at);
    EXPECT_EQ(frame.Clicks(), std::vector<int>{spot.id}) << spot.name;
  }
  // Pressed on one item and released on another is no click.
  frame.notes.clear();
  SendMessageW(popup, WM_LBUTTONDOWN, 1, MAKELPARAM(100, 40));
  SendMessageW(popup, WM_LBUTTONUP, 0, MAKELPARAM(340, 12));
  EXPECT_TRUE(frame.Clicks().empty());
}

TEST_F(PopupControlTest, ClosesAtDisplayTimePlus300UnlessThePointerIsOver) {
  PopupFrame frame;
  ASSERT_TRUE(m_popup->ShowMessage(frame.window, 5, L"t", L"", nullptr));
  EXPECT_EQ(m_popup->GetPopupState(), PopupExpanding);
  EXPECT_EQ(platform::ui::WindowAlpha(m_popup->GetSafeHwnd()), 0);
  m_now += 100;  // half the fade-in
  m_popup->OnAnimationTick();
  EXPECT_EQ(platform::ui::WindowAlpha(m_popup->GetSafeHwnd()), 127);
  m_now += 100;
  m_popup->OnAnimationTick();
  EXPECT_EQ(platform::ui::WindowAlpha(m_popup->GetSafeHwnd()), 255);
  ASSERT_EQ(m_popup->GetPopupState(), PopupShown);

  // The pointer rests over the popup: the frame's check leaves it, the control keeps it.
  PointAtPopup(POINT{100, 40});
  m_now = m_popup->GetShowTick() + 9000;
  EXPECT_TRUE(m_popup->IsMouseOver());
  m_popup->OnAnimationTick();
  EXPECT_EQ(m_popup->GetPopupState(), PopupShown);

  // The pointer leaves: exactly display time + 300 ms is not yet enough, one more millisecond is.
  POINT away = {-500, -500};
  platform::ui::test::SetCursorPos(&away);
  EXPECT_FALSE(m_popup->IsMouseOver());
  m_now = m_popup->GetShowTick() + 5300;
  m_popup->CheckAutoClose();
  EXPECT_EQ(m_popup->GetPopupState(), PopupShown);
  m_now += 1;
  m_popup->CheckAutoClose();
  EXPECT_EQ(m_popup->GetPopupState(), PopupCollapsing);
  EXPECT_FALSE(m_popup->IsClosed());
  m_now += 200;  // the fade-out
  m_popup->OnAnimationTick();
  EXPECT_EQ(m_popup->GetPopupState(), PopupClosed);
  m_popup->CheckAutoClose();
  EXPECT_TRUE(m_popup->IsClosed());
  EXPECT_EQ(m_popup->GetSafeHwnd(), nullptr);
  EXPECT_EQ(frame.States(), (std::vector<int>{PopupExpanding, PopupShown, PopupCollapsing, PopupClosed}));
}

// Without the frame's check the control closes by itself at its display time, as long as the pointer is away.
TEST_F(PopupControlTest, OwnDisplayTimeAndSecondMessageReplacesFirst) {
  PopupFrame frame;
  ASSERT_TRUE(m_popup->ShowMessage(frame.window, 2, L"first", L"", nullptr));
  ASSERT_TRUE(m_popup->ShowMessage(frame.window, 2, L"second", L"", nullptr));
  // The first closed at once (its window gone) before the second began.
  EXPECT_EQ(frame.States(), (std::vector<int>{PopupExpanding, PopupClosed, PopupExpanding}));
  EXPECT_EQ(m_popup->GetTextItem()->GetCaption(), L"second");
  EXPECT_EQ(m_popup->GetPopupState(), PopupExpanding);
  m_now += 200;
  m_popup->OnAnimationTick();
  m_now += 2000;
  m_popup->OnAnimationTick();
  EXPECT_EQ(m_popup->GetPopupState(), PopupCollapsing);
}

TEST_F(PopupControlTest, StatusPopupLayout) {
  CSPopupStatus status;
  EXPECT_EQ(status.GetItemCount(), 4);
  EXPECT_EQ(status.GetPopupSize().cx, 400);
  EXPECT_EQ(status.GetPopupSize().cy, 300);
  EXPECT_TRUE(status.IsMarkupAllowed());
  EXPECT_EQ(status.GetItem(2)->GetID(), 5);
  EXPECT_EQ(status.GetPopupState(), PopupClosed);
}

}  // namespace
}  // namespace tarvo::test

#include "WindowChecks.h"

namespace tarvo::test {
namespace {

// The popup on a real display with the agent's own brand, as the user reads it in the screen's corner:
// the product name in the caption strip, the message and the link line, each whole.
class PopupControlOnScreen : public OnScreen<UiTest> {};

TEST_F(PopupControlOnScreen, TheMessagePopupShowsItsCaptionTextAndLink) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  PopupFrame frame;
  CSPopupMessage popup;
  ASSERT_TRUE(popup.ShowMessage(frame.window, 30, L"Your backup of 12 files has finished.", L"Open the backup folder",
                                nullptr));
  for (int i = 0; i < 30 && popup.GetPopupState() != PopupShown; ++i) platform::ui::ProcessEvents(20);
  std::vector<std::wstring> texts;
  for (const auto& shown : platform::ui::test::ShownTexts(popup.GetSafeHwnd())) texts.push_back(shown.text);
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"Tarvo Desktop Agent", L"Your backup of 12 files has finished.",
                                               L"Open the backup folder"}));
  ExpectWindowLooksRight(popup.GetSafeHwnd(), "PopupMessage");
}

// The status popup's captions are markup: its text item shows the document's words, not its tags, over
// the gradient theme's ground. (A suite of its own: each on-screen suite runs in a process of its own.)
class PopupStatusOnScreen : public OnScreen<UiTest> {};

TEST_F(PopupStatusOnScreen, TheStatusPopupDrawsItsCaptionAsMarkup) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  PopupFrame frame;
  CSPopupStatus popup;
  popup.GetItem(2)->SetCaption(L"<StackPanel><TextBlock><Bold>Backup</Bold> is running</TextBlock></StackPanel>");
  popup.SetPopupAnchor(POINT{600, 500});
  ASSERT_TRUE(popup.CPopupControl::Show(frame.window));
  for (int i = 0; i < 10; ++i) platform::ui::ProcessEvents(20);
  std::wstring shown;
  for (const auto& text : platform::ui::test::ShownTexts(popup.GetSafeHwnd())) shown += text.text + L"|";
  EXPECT_EQ(shown.find(L"<"), std::wstring::npos) << Narrow(shown);
  EXPECT_NE(shown.find(L"Backup"), std::wstring::npos) << Narrow(shown);
  EXPECT_NE(shown.find(L"is running"), std::wstring::npos) << Narrow(shown);
  // The system's information icon beside the text, drawn.
  ASSERT_NE(popup.GetItem(3), nullptr);
  HICON icon = popup.GetItem(3)->GetIcon();
  ASSERT_NE(icon, nullptr);
  int drawn = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) drawn += platform::ui::test::PixelAlpha(static_cast<HBITMAP>(icon), x, y) > 0;
  EXPECT_GT(drawn, 100);
  ExpectWindowLooksRight(popup.GetSafeHwnd(), "PopupStatus");
}

}  // namespace
}  // namespace tarvo::test
