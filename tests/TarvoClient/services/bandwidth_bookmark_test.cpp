// The bandwidth and bookmark families: the server's file-block notice posted for the agent whatever it
// carries, the controller's limits taken up again at most once per whole second of the timer passes
// (left alone while the settings page suspends it), and the bookmark family that only holds its key.
#include <gtest/gtest.h>

#include "ScoreboardLog.h"
#include "ServicesTestSupport.h"
#include "Core/TimeTool.h"
#include "protocol/network/BandwidthController.h"
#include "scoreboard/ScoreboardParameterList.h"

namespace tarvo::test {
namespace {

int64_t s_now = 0;
constexpr uint32_t kMark = 777777;  // a limit no account setting gives
int64_t TestClock() { return s_now; }

class BandwidthServicesTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    // The family's timer starts when the family is made: on the test clock.
    s_now = 5000;
    TimeTool::SetClockForTests(&TestClock);
    dispatcher = std::make_unique<CProtocolDispatcher>(nullptr, session, ServiceFamilies());
    m_configuration.SetAccountBandwidth(200, 300);
  }
  void TearDown() override {
    dispatcher.reset();
    TimeTool::SetClockForTests(nullptr);
    ServicesTest::TearDown();
  }
  // One timer pass of the family at the second; the outbound limit afterwards, then set to the mark again.
  uint32_t TickAt(int64_t second) {
    s_now = second;
    dispatcher->GetService(L"bandwidth")->OnTimer();
    const uint32_t limit = controller.Outbound().GetLimit();
    controller.SetLimits(kMark, kMark);
    return limit;
  }
  void Post(const wchar_t* name) {
    CScoreboardParameterList list;
    list.SetString(L"name", name);
    CScoreboardNotification envelope(list.GetTypeName(), list.GetName());
    envelope.SetObject(list);
    controller.OnScoreboardNotification(envelope);
  }

  CBandwidthController controller{nullptr};
};

TEST_F(BandwidthServicesTest, LimitsAreTakenUpAgainAtMostOncePerSecond) {
  controller.SetLimits(kMark, kMark);
  EXPECT_EQ(TickAt(5000), kMark);       // the second it was made in
  EXPECT_EQ(TickAt(5001), 204800u);  // the account's 200 kB/s
  EXPECT_EQ(TickAt(5001), kMark);       // a second tick in the same second
  EXPECT_EQ(TickAt(5003), 204800u);
  // Suspended by the settings page: the limits stay, and the timer still starts again.
  Post(L"BandwidthControllerSuspend");
  controller.SetLimits(kMark, kMark);
  EXPECT_EQ(TickAt(5004), kMark);
  Post(L"BandwidthControllerResume");
  controller.SetLimits(kMark, kMark);
  EXPECT_EQ(TickAt(5004), kMark);
  EXPECT_EQ(TickAt(5005), 204800u);
}

TEST_F(BandwidthServicesTest, AFileBlockNoticeIsPostedWhateverItCarriesAndNotAnswered) {
  ScoreboardLog scoreboard;
  EXPECT_EQ(Answer(srv_resp_bandwidth_fileblock, L""), "<none>");
  scoreboard.WaitFor("notify.bandwidth_block");
  EXPECT_EQ(Answer(srv_resp_bandwidth_fileblock, L"<request><parameters><x>1</x></parameters></request>"), "<none>");
  EXPECT_TRUE(WaitUntil(
      [&] {
        int posted = 0;
        for (const std::string& name : scoreboard.Names()) posted += name == "notify.bandwidth_block";
        return posted == 2;
      },
      std::chrono::seconds(10), "two notices"));
}

TEST_F(BandwidthServicesTest, TheBookmarkFamilyHoldsItsKeyAndNoMessageType) {
  IProtocolDispatcherInterface* bookmarks = dispatcher->GetService(L"bookmarks");
  ASSERT_NE(bookmarks, nullptr);
  // Its registration adds nothing: a second one conflicts with no type.
  bookmarks->RegisterHandlers();
  EXPECT_FALSE(Logged("Check Failed"));
}

}  // namespace
}  // namespace tarvo::test
