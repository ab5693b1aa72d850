// The notification tracker on a clock the test moves: posted popups, sticky popups that hold them back
// for their window, the return from idle, popup images (resources, addresses fetched off the UI thread
// from a TLS server on loopback), the message box's queue and the dialog registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "HttpTestServers.h"
#include "WaitUntil.h"
#include "UiTestSupport.h"
#include "config/WebServices.h"
#include "ui/NotificationTracker.h"

namespace tarvo::test {
namespace {

// A 1 x 1 DIB, as bitmap resources carry it.
const unsigned char kTrackerDib[] = {40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x20, 0x30, 0};

PopupSettings* Posted(const std::wstring& text, int kind, int seconds = 5, const std::wstring& image = L"") {
  auto* record = new PopupSettings;
  record->text = text;
  record->kind = kind;
  record->duration = seconds;
  record->image = image;
  return record;
}

PopupSettings Sticky(const std::wstring& text, int kind) {
  PopupSettings settings;
  settings.sticky = true;
  settings.text = text;
  settings.image = L"369";
  settings.duration = 300;
  settings.kind = kind;
  return settings;
}

struct CountingAction : PopupAction {
  explicit CountingAction(int* runs) : runs(runs) {}
  void Run() override { ++*runs; }
  int* runs;
};

class NotificationTrackerTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    m_entry = TARVO_RESOURCE_DATA(2, 369, kTrackerDib, sizeof kTrackerDib);
    platform::RegisterResources(&m_entry, &m_entry, 1);
    POINT away = {-500, -500};
    platform::ui::test::SetCursorPos(&away);
    m_popup = std::make_unique<CSPopupMessage>();
    m_tracker = std::make_unique<CNotificationTracker>(m_popup.get());
    m_tracker->SetClockForTests([this] { return m_now; });
    m_tracker->SetImageFetcherForTests([this](const std::wstring& url, CRawBuffer&) {
      std::lock_guard<std::mutex> guard(m_askedLock);
      m_asked.push_back(url);
      return false;
    });
    m_tracker->RegisterSticky(L"int.sync.violations", Sticky(L"Unresolved Sync Permission Violations", 17));
    m_tracker->RegisterSticky(L"sync_caching_error", Sticky(L"Sync Error - file caching failure", 18));
  }
  void TearDown() override {
    m_tracker.reset();
    m_popup.reset();
    platform::ui::test::SetCursorPos(nullptr);
    platform::UnregisterResources(&m_entry);
    UiTest::TearDown();
  }
  std::wstring Shown() const { return m_popup->GetPopupState() == PopupClosed ? L"" : m_popup->GetTextItem()->GetCaption(); }

  int64_t m_now = 1700000000;
  platform::ResourceEntry m_entry{};
  std::unique_ptr<CSPopupMessage> m_popup;
  std::unique_ptr<CNotificationTracker> m_tracker;
  std::mutex m_askedLock;
  std::vector<std::wstring> m_asked;
};

TEST_F(NotificationTrackerTest, APostedPopupReplacesThePreviousOne) {
  m_tracker->ShowPopup(Posted(L"first", 3));
  EXPECT_EQ(Shown(), L"first");
  m_tracker->ShowPopup(Posted(L"second", 4));
  EXPECT_EQ(Shown(), L"second");
  EXPECT_EQ(m_tracker->GetCurrentPopup().kind, 4);
  EXPECT_FALSE(m_tracker->IsStickyShowing());
}

// A raised sticky popup holds posted popups back for its 300 s, also after the user closed it.
TEST_F(NotificationTrackerTest, AStickyDropsPostedPopupsForItsWindow) {
  m_tracker->UpdateSticky(L"int.sync.violations", true);
  EXPECT_EQ(Shown(), L"Unresolved Sync Permission Violations");
  EXPECT_TRUE(m_tracker->IsStickyShowing());
  int runs = 0;
  PopupSettings* dropped = Posted(L"dropped", 3);
  dropped->action = new CountingAction(&runs);  // released with its record
  m_tracker->ShowPopup(dropped);
  EXPECT_EQ(Shown(), L"Unresolved Sync Permission Violations");
  m_popup->Close();  // the user closes it
  m_now += 299;
  m_tracker->ShowPopup(Posted(L"still dropped", 3));
  EXPECT_EQ(Shown(), L"");
  m_now += 2;  // the window has passed
  m_tracker->ShowPopup(Posted(L"shown", 3));
  EXPECT_EQ(Shown(), L"shown");
  EXPECT_EQ(runs, 0);
}

TEST_F(NotificationTrackerTest, RaisingLoweringAndTheTick) {
  m_tracker->UpdateSticky(L"int.sync.violations", true);
  HWND first = m_popup->GetSafeHwnd();
  m_now += 10;
  m_tracker->UpdateSticky(L"int.sync.violations", true);  // already on screen: nothing changes
  EXPECT_EQ(m_popup->GetSafeHwnd(), first);
  EXPECT_EQ(m_tracker->GetRaisedSticky().ps.time, m_now - 10);
  // Lowering another registered key closes the sticky on screen, whichever it is.
  m_tracker->UpdateSticky(L"sync_caching_error", false);
  EXPECT_EQ(m_popup->GetPopupState(), PopupClosed);
  EXPECT_FALSE(m_tracker->IsStickyShowing());
  EXPECT_TRUE(m_tracker->GetRaisedSticky().key.empty());
  // An unregistered key changes nothing, and is logged.
  m_tracker->UpdateSticky(L"no.such.key", true);
  EXPECT_EQ(m_popup->GetPopupState(), PopupClosed);
  EXPECT_TRUE(Logged("UpdateSticky - no.such.key - true"));

  // Raised again; the tick closes it once its window has passed.
  m_tracker->UpdateSticky(L"sync_caching_error", true);
  EXPECT_EQ(Shown(), L"Sync Error - file caching failure");
  m_now += 300;
  m_tracker->OnTimerTick();
  EXPECT_NE(m_popup->GetPopupState(), PopupClosed);
  m_now += 1;
  m_tracker->OnTimerTick();
  EXPECT_EQ(m_popup->GetPopupState(), PopupClosed);
  // After the window, raising shows it again with a fresh window.
  m_tracker->UpdateSticky(L"sync_caching_error", true);
  EXPECT_EQ(Shown(), L"Sync Error - file caching failure");
  EXPECT_EQ(m_tracker->GetRaisedSticky().ps.time, m_now);
}

TEST_F(NotificationTrackerTest, ReturnFromIdleShowsTheStickyWithinItsWindow) {
  m_tracker->UpdateSticky(L"int.sync.violations", true);
  m_popup->Close();
  m_now += 200;
  m_tracker->OnUserActive();
  EXPECT_EQ(Shown(), L"Unresolved Sync Permission Violations");
  m_popup->Close();
  m_now += 101;
  m_tracker->OnUserActive();
  EXPECT_EQ(Shown(), L"");
}

// "369" is a bitmap resource of the program; "0", "-5" and "abc" are addresses; empty is the default icon.
TEST_F(NotificationTrackerTest, PopupImages) {
  m_tracker->ShowPopup(Posted(L"resource", 3, 5, L"369"));
  ASSERT_NE(m_tracker->GetIconBitmap(), nullptr);
  EXPECT_EQ(m_popup->GetIconItem()->GetBitmap(), m_tracker->GetIconBitmap());
  m_tracker->ShowPopup(Posted(L"none", 3, 5, L""));
  EXPECT_EQ(m_tracker->GetIconBitmap(), nullptr);
  EXPECT_EQ(m_popup->GetIconItem()->GetBitmap(), nullptr);
  for (const wchar_t* image : {L"abc", L"0", L"-5"}) m_tracker->ShowPopup(Posted(L"address", 3, 5, image));
  m_tracker->WaitForImageFetches();
  std::sort(m_asked.begin(), m_asked.end());  // each fetch runs on a thread of its own
  EXPECT_EQ(m_asked, (std::vector<std::wstring>{L"-5", L"0", L"abc"}));
  EXPECT_EQ(m_popup->GetIconItem()->GetBitmap(), nullptr);  // the fetches failed: the default icon stays
}

TEST_F(NotificationTrackerTest, ClickActionRunsOnce) {
  int runs = 0;
  PopupSettings* record = Posted(L"with action", 3);
  record->action = new CountingAction(&runs);
  m_tracker->ShowPopup(record);
  EXPECT_TRUE(m_tracker->RunPendingAction());
  EXPECT_FALSE(m_tracker->RunPendingAction());
  EXPECT_EQ(runs, 1);
}

TEST_F(NotificationTrackerTest, DialogRegistry) {
  CDialog first(1, nullptr), second(2, nullptr);
  EXPECT_FALSE(m_tracker->ShowRegisteredDialog(L"CAboutDialog"));
  EXPECT_TRUE(m_tracker->RegisterDialog(L"CAboutDialog", &first));
  EXPECT_FALSE(m_tracker->RegisterDialog(L"CAboutDialog", &second));
  EXPECT_TRUE(m_tracker->ShowRegisteredDialog(L"CAboutDialog"));
  m_tracker->UnregisterDialog(L"CAboutDialog");
  EXPECT_FALSE(m_tracker->ShowRegisteredDialog(L"CAboutDialog"));
  EXPECT_TRUE(m_tracker->RegisterDialog(L"CAboutDialog", &second));
  m_tracker->CloseAll();
  EXPECT_FALSE(m_tracker->ShowRegisteredDialog(L"CAboutDialog"));
}

// Two messages in quick succession: the first opens the box, the second is queued into it; after the
// box closes the next message opens a fresh box. A message the user chose not to see is handled at once.
TEST_F(NotificationTrackerTest, MessageBoxQueueAndDontShow) {
  using Box = Scripted<CTarvoMessageBox>;
  int made = 0;
  std::vector<std::wstring> okTexts;
  m_tracker->SetMessageBoxFactoryForTests([&](HWND frame) {
    ++made;
    auto* box = new Box(frame);
    box->script = [&](Box& b) {
      if (made == 1) {
        EXPECT_TRUE(m_tracker->ShowMessageBox(L"Second", L"<TextBlock>b</TextBlock>", L"", 0, true));
      }
      okTexts.push_back(TextOf(b.GetDlgItem(IDOK)));
      platform::ui::test::Click(b.GetDlgItem(IDOK));
      if (b.GetSafeHwnd()) platform::ui::test::Click(b.GetDlgItem(IDOK));
    };
    return box;
  });
  m_tracker->AttachToFrame(nullptr);
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(m_tracker->ShowMessageBox(L"First", L"<TextBlock>a</TextBlock>", L"", 0, true));
  EXPECT_EQ(made, 2);  // a fresh box after the modal run
  ASSERT_FALSE(okTexts.empty());
  EXPECT_EQ(okTexts[0], L"OK (1 more)");

  m_settings->SetBool(DontShowSettingName(L"quiet.key"), true);
  EXPECT_TRUE(m_tracker->ShowMessage(L"common.ok", L"%a%", {{L"a", L"x"}}, L"quiet.key", 0, false));
  EXPECT_EQ(made, 2);
}

// The fetch of a picture a server names: https only, within a size limit, off the UI thread; the
// thumbnail reaches the popup on screen at the next tick.
class PopupImageFetchTest : public NotificationTrackerTest {
 protected:
  void SetUp() override {
    NotificationTrackerTest::SetUp();
    std::string folder = Posix("www");
    std::filesystem::create_directories(folder);
    HBITMAP picture = CreateCompatibleBitmap(nullptr, 80, 40);
    std::string png = folder + "/pic.png";
    std::wstring widePng(png.begin(), png.end());
    ASSERT_TRUE(platform::ui::test::SaveBitmap(picture, widePng.c_str()));
    DeleteObject(picture);
    std::ofstream(folder + "/big.bin", std::ios::binary) << std::string(5000, 'x');
    m_server.Start(folder, false);
  }
  std::wstring Url(const std::string& name) {
    std::string url = m_server.Base() + "/" + name;
    return std::wstring(url.begin(), url.end());
  }
  TlsTestServer m_server;
};

TEST_F(PopupImageFetchTest, HttpsPictureBecomesTheIcon) {
  m_tracker->SetImageFetcherForTests([](const std::wstring& url, CRawBuffer& bytes) {
    return WebServices::ReadUrlLimited(url, bytes, CNotificationTracker::kMaxImageBytes, 5000);
  });
  m_tracker->ShowPopup(Posted(L"picture", 3, 5, Url("pic.png")));
  EXPECT_EQ(m_popup->GetIconItem()->GetBitmap(), nullptr);  // the default icon meanwhile
  ASSERT_TRUE(WaitUntil(
      [&] {
        m_tracker->OnTimerTick();
        return m_popup->GetIconItem()->GetBitmap() != nullptr;
      },
      std::chrono::seconds(20), "the picture"));
  BITMAP info{};
  GetObjectW(m_tracker->GetIconBitmap(), sizeof info, &info);
  EXPECT_EQ(info.bmWidth, 50);  // the thumbnail
  EXPECT_EQ(info.bmHeight, 25);
}

TEST_F(PopupImageFetchTest, LimitsAndSchemes) {
  CRawBuffer bytes;
  EXPECT_FALSE(WebServices::ReadUrlLimited(Url("big.bin"), bytes, 4000, 5000));
  EXPECT_EQ(bytes.GetSize(), 0u);
  EXPECT_TRUE(WebServices::ReadUrlLimited(Url("big.bin"), bytes, 5000, 5000));
  EXPECT_EQ(bytes.GetSize(), 5000u);
  std::wstring plain = Url("pic.png");
  plain.replace(0, 5, L"http");
  EXPECT_FALSE(WebServices::ReadUrlLimited(plain, bytes, 5000, 5000));
  EXPECT_FALSE(WebServices::ReadUrlLimited(L"abc", bytes, 5000, 5000));
  EXPECT_TRUE(Logged("picture address refused, not https: abc"));
}

}  // namespace
}  // namespace tarvo::test
