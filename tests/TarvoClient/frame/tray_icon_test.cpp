// The notification-area icon against a notification area that records the operations it is given, can
// refuse an add and can restart: add then modify, delete, the refused add, the restart, the tip's limit,
// the single animation and the icon's own menu when its owner declines a click.
#include <functional>
#include <memory>

#include "PanelTestSupport.h"
#include "brands/OnePixelPng.h"
#include "frame/MenuServices.h"
#include "frame/TrayIcon.h"
#include "win_framewindow.h"
#include "win_popupmenu.h"

namespace tarvo::test {
namespace {

// What the notification area holds and was asked, kept by the test.
struct AreaRecord {
  std::vector<std::string> operations;  // "add", "modify", "delete", "animate"
  bool refuseAdds = false;
  bool holdsIcon = false;
  HICON icon = nullptr;
  std::wstring tip;
  // The desktop's notification area restarted: every icon it held is gone.
  void Restart() { holdsIcon = false; }
};

class FakeArea : public platform::ui::ITrayBackend {
 public:
  explicit FakeArea(AreaRecord& record) : m_record(record) {}
  bool Show(HICON icon, const std::wstring& tip) override {
    m_record.operations.push_back("add");
    if (m_record.refuseAdds) return false;
    m_record.holdsIcon = true;
    m_record.icon = icon;
    m_record.tip = tip;
    return true;
  }
  void SetIcon(HICON icon) override {
    m_record.operations.push_back("modify");
    m_record.icon = icon;
  }
  void SetTooltip(const std::wstring& tip) override { m_record.tip = tip; }
  void StartAnimation(const std::vector<HICON>&, UINT) override { m_record.operations.push_back("animate"); }
  void StopAnimation() override {}
  void Remove() override {
    m_record.operations.push_back("delete");
    m_record.holdsIcon = false;
  }

 private:
  AreaRecord& m_record;
};

HICON Icon(int n) { return reinterpret_cast<HICON>(static_cast<intptr_t>(0x100 + n)); }

// Two animation frames among the test program's icons.
#define TRAY_FRAME(id) TARVO_RESOURCE_DATA(3, id, kOnePixelPng, sizeof(kOnePixelPng))
TARVO_RESOURCE_TABLE(TRAY_FRAME(9301), TRAY_FRAME(9302))

class TrayIconTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    CTrayIcon::SetBackendFactoryForTests([this](HWND, UINT, UINT) { return std::make_unique<FakeArea>(area); });
  }
  void TearDown() override {
    platform::ui::test::SetPopupMenuUser(nullptr);
    CTrayIcon::SetBackendFactoryForTests(nullptr);
    if (owner) platform::ui::DestroyFrameWindow(owner);
    PanelTest::TearDown();
  }
  // An owner window that answers message 2023 with ownerAnswer and records its commands.
  void MakeOwner() {
    owner = platform::ui::CreateFrameWindow(L"tray owner", &OwnerProc, reinterpret_cast<LONG_PTR>(this));
    ASSERT_NE(owner, nullptr);
  }
  static INT_PTR OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    auto* self = reinterpret_cast<TrayIconTest*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return 0;
    if (message == CTrayIcon::kOwnerMessage) return self->ownerAnswer;
    if (message == WM_COMMAND) self->commands.push_back(static_cast<UINT>(LOWORD(wParam)));
    return 0;
  }

  AreaRecord area;
  HWND owner = nullptr;
  LRESULT ownerAnswer = 0;
  std::vector<UINT> commands;
};

TEST_F(TrayIconTest, AddThenModifyThenDeleteAndARefusedAddIsForgotten) {
  {
    CTrayIcon tray;
    ASSERT_TRUE(tray.Create(nullptr, CTrayIcon::kCallbackMessage, 1, Icon(1), L"Agent"));
    EXPECT_TRUE(tray.SetIcon(Icon(2)));
    EXPECT_EQ(area.icon, Icon(2));
    tray.RemoveIcon();
    EXPECT_FALSE(area.holdsIcon);
    tray.RemoveIcon();  // nothing shown: nothing to delete
    EXPECT_EQ(area.operations, (std::vector<std::string>{"add", "modify", "delete"}));
  }
  area.operations.clear();
  area.refuseAdds = true;
  CTrayIcon tray;
  EXPECT_FALSE(tray.Create(nullptr, CTrayIcon::kCallbackMessage, 1, Icon(1), L"Agent"));
  EXPECT_EQ(tray.GetIcon(), nullptr);
  EXPECT_FALSE(tray.IsShown());
  // The next icon is an add again, not a modify of an icon the area never took.
  area.refuseAdds = false;
  EXPECT_TRUE(tray.SetIcon(Icon(3)));
  EXPECT_EQ(area.operations, (std::vector<std::string>{"add", "delete", "add"}));
  EXPECT_TRUE(area.holdsIcon);
  EXPECT_EQ(area.icon, Icon(3));
}

TEST_F(TrayIconTest, EveryRestartOfTheNotificationAreaAddsTheCurrentIconAgain) {
  CTrayIcon tray;
  ASSERT_TRUE(tray.Create(nullptr, CTrayIcon::kCallbackMessage, 1, Icon(1), L"Agent"));
  tray.SetIcon(Icon(4));
  for (int restart = 0; restart < 2; ++restart) {
    area.Restart();
    tray.OnTaskbarCreated();
    EXPECT_TRUE(area.holdsIcon);
    EXPECT_EQ(area.icon, Icon(4));
  }
  EXPECT_EQ(area.operations, (std::vector<std::string>{"add", "modify", "add", "add"}));
  EXPECT_NE(CTrayIcon::TaskbarCreatedMessage(), 0u);
}

TEST_F(TrayIconTest, TipOf127CharactersIsAppliedAnd128IsNot) {
  CTrayIcon tray;
  ASSERT_TRUE(tray.Create(nullptr, CTrayIcon::kCallbackMessage, 1, Icon(1), L"Agent"));
  EXPECT_TRUE(tray.SetTip(std::wstring(127, L'a')));
  EXPECT_EQ(area.tip, std::wstring(127, L'a'));
  EXPECT_FALSE(tray.SetTip(std::wstring(128, L'b')));
  EXPECT_EQ(area.tip, std::wstring(127, L'a'));
}

TEST_F(TrayIconTest, SecondStartMakesNoSecondAnimationAndNoFramesNone) {
  CTrayIcon tray;
  ASSERT_TRUE(tray.Create(nullptr, CTrayIcon::kCallbackMessage, 1, Icon(1), L"Agent"));
  // No animation data: nothing is kept, the trace log says so, and a start does nothing.
  EXPECT_FALSE(tray.InitAnimation(nullptr, 0, nullptr));
  EXPECT_EQ(CountLogged("Icon animation init error: No animation data"), 1u);
  tray.StartAnimation();
  EXPECT_FALSE(tray.IsAnimating());
  // An id without an icon keeps no frame at all.
  const int32_t missing[] = {9301, 9399};
  EXPECT_FALSE(tray.InitAnimation(missing, 2, nullptr));
  EXPECT_FALSE(tray.HasAnimationFrames());

  const int32_t frames[] = {9301, 9302};
  ASSERT_TRUE(tray.InitAnimation(frames, 2, nullptr));
  EXPECT_EQ(tray.AnimationFrameCount(), 2);
  tray.StartAnimation();
  tray.StartAnimation();
  EXPECT_EQ(std::count(area.operations.begin(), area.operations.end(), "animate"), 1);
  tray.StopAnimation();
  tray.StartAnimation();
  EXPECT_EQ(std::count(area.operations.begin(), area.operations.end(), "animate"), 2);
  // Freed, the frames stop the animation with them.
  tray.FreeAnimation();
  EXPECT_FALSE(tray.IsAnimating());
  tray.StartAnimation();
  EXPECT_EQ(std::count(area.operations.begin(), area.operations.end(), "animate"), 2);
}

TEST_F(TrayIconTest, DeclinedClicksOpenTheOwnMenuOrRunItsFirstItem) {
  MakeOwner();
  CTrayIcon tray;
  ASSERT_TRUE(tray.Create(owner, CTrayIcon::kCallbackMessage, 7, Icon(1), L"Agent"));
  std::vector<platform::ui::PopupMenuEntry> shown;
  int defaultIndex = -2;
  platform::ui::test::SetPopupMenuUser([&](const std::vector<platform::ui::PopupMenuEntry>& entries, int index) {
    shown = entries;
    defaultIndex = index;
    return 32794u;  // the user picks the backup status
  });
  // Another icon's event, and a lone left click, are not the tray's.
  EXPECT_EQ(tray.OnTrayNotification(8, WM_RBUTTONUP), 0);
  EXPECT_EQ(tray.OnTrayNotification(7, WM_LBUTTONUP), 0);
  EXPECT_TRUE(shown.empty());
  // The owner takes the event: nothing of the tray's own.
  ownerAnswer = 1;
  EXPECT_EQ(tray.OnTrayNotification(7, WM_RBUTTONUP), 1);
  EXPECT_TRUE(shown.empty());

  ownerAnswer = 0;
  SetFeatures(false, true);
  EXPECT_EQ(tray.OnTrayNotification(7, WM_RBUTTONUP), 1);
  // Nothing active and no backup feature: the update, restore and backup rows are gated off, the
  // separators stay.
  std::vector<UINT> ids;
  for (const auto& entry : shown) ids.push_back(entry.kind == platform::ui::PopupMenuEntry::kSeparator ? 0 : entry.id);
  EXPECT_EQ(ids, (std::vector<UINT>{32793, 32792, 0, 32794, 32798, 0, 0, 32776, 57664}));
  EXPECT_EQ(defaultIndex, 0);
  for (int i = 0; i < 3; ++i) platform::ui::ProcessEvents(0);
  EXPECT_EQ(commands, std::vector<UINT>{32794});

  commands.clear();
  EXPECT_EQ(tray.OnTrayNotification(7, WM_LBUTTONDBLCLK), 1);
  EXPECT_EQ(commands, std::vector<UINT>{32793});
}

}  // namespace
}  // namespace tarvo::test
