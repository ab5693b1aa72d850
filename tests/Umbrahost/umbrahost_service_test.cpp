// The shadow-copy service stand-in driven by request texts, with the real library over the layer's
// backup-components fake: the events each client gets and the snapshots it holds.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Sandbox.h"
#include "UmbrahostService.h"
#include "UmbrakitTestSupport.h"
#include "vsbackup.h"
#include "windows.h"

namespace tarvo::test {
namespace {

// Takes the place of the client's pipe. Every event is recorded, even when deliver is false and
// the service is told that it did not arrive.
class RecordingEvents final : public IUmbrahostEvents {
 public:
  bool SendEvent(const std::wstring& clientId, const std::string& text) override {
    sent.emplace_back(clientId, text);
    return deliver;
  }
  std::vector<std::pair<std::wstring, std::string>> sent;
  bool deliver = true;
};

class UmbrahostServiceTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    platform::test::ClearVssScript();
  }
  void TearDown() override {
    // The service goes first, since destroying it must release whatever snapshots a test left
    // open; only then can the live count be expected to be 0.
    m_service.reset();
    EXPECT_EQ(platform::test::GetVssRecord().liveSnapshots, 0);
    SandboxTest::TearDown();
  }
  CUmbrahostService& Service() { return *m_service; }
  // The root of the last "OK|<root>" event.
  std::wstring LastRoot() const {
    // Needs at least one event, and that event must begin with "OK|", whose three characters are
    // skipped.
    const std::string& text = m_events.sent.back().second;
    return std::wstring(text.begin() + 3, text.end());
  }

  RecordingEvents m_events;
  // Declared after m_events, which it uses, so it is also destroyed before it.
  std::unique_ptr<CUmbrahostService> m_service = std::make_unique<CUmbrahostService>(UmbrakitInit, m_events);
};

TEST_F(UmbrahostServiceTest, SnapshotServedVerifiedAndReleased) {
  WriteFileBytes("docs\\plan.txt", "at snapshot time");
  EXPECT_EQ(Service().HandleRequest("12345|Init|C:\\config"), "OK");
  EXPECT_TRUE(m_events.sent.empty());
  // The reply only says that the request was accepted. The outcome, here the snapshot's root,
  // comes as an event to the client named in the request.
  EXPECT_EQ(Service().HandleRequest("12345|Start|C:\\"), "OK");
  ASSERT_EQ(m_events.sent.size(), 1u);
  EXPECT_EQ(m_events.sent[0].first, L"12345");
  ASSERT_EQ(m_events.sent[0].second.rfind("OK|\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy", 0), 0u);
  std::wstring root = LastRoot();
  std::string rootText(root.begin(), root.end());

  EXPECT_EQ(ReadThroughLayer(root + L"\\docs\\plan.txt"), "at snapshot time");
  WriteFileBytes("docs\\plan.txt", "changed later");
  // The root was read once before the live file changed, and that first content is what it must
  // keep giving.
  EXPECT_EQ(ReadThroughLayer(root + L"\\docs\\plan.txt"), "at snapshot time");

  EXPECT_EQ(Service().HandleRequest("12345|Verify|" + rootText), "OK");
  EXPECT_EQ(m_events.sent.back().second, "VOLUME_VERIFIED");
  EXPECT_EQ(Service().HandleRequest("12345|Stop|" + rootText), "OK");
  EXPECT_EQ(Service().SnapshotCount(), 0u);
  EXPECT_EQ(ReadThroughLayer(root + L"\\docs\\plan.txt"), "<missing>");
  // Asking about a root that is already released is still a valid request: the reply is "OK" and
  // the event carries the bad news.
  EXPECT_EQ(Service().HandleRequest("12345|Verify|" + rootText), "OK");
  EXPECT_EQ(m_events.sent.back().second, "UNKNOWN_VOLUME");
}

TEST_F(UmbrahostServiceTest, AVolumeThatCannotBeSnappedGetsTheFailedStep) {
  // A failed start also replies "OK"; the client learns of it from the event, which names the step
  // that failed.
  EXPECT_EQ(Service().HandleRequest("7|Start|Q:\\"), "OK");
  ASSERT_EQ(m_events.sent.size(), 1u);
  EXPECT_EQ(m_events.sent[0].second, "FAILED|AddToSnapshotSet failed");
  EXPECT_EQ(Service().SnapshotCount(), 0u);
}

TEST_F(UmbrahostServiceTest, RequestsThatCannotBeReadAreRefusedWithoutEvents) {
  // The table covers each part of "id|command|argument". An id may not be empty or hold path
  // characters, a missing argument differs from a missing command, and commands are
  // case-sensitive, so "start" is unknown.
  const std::pair<const char*, const char*> cases[] = {
      {"", "ERROR|no command"},
      {"12345", "ERROR|no command"},
      {"12345|Start", "ERROR|no argument"},
      {"|Start|C:\\", "ERROR|bad client id"},
      {"a\\b|Start|C:\\", "ERROR|bad client id"},
      {"../x|Verify|root", "ERROR|bad client id"},
      {"12345|start|C:\\", "ERROR|unknown command"},
  };
  for (const auto& [request, reply] : cases) EXPECT_EQ(Service().HandleRequest(request), reply) << request;
  EXPECT_TRUE(m_events.sent.empty());
  EXPECT_EQ(Service().SnapshotCount(), 0u);
  // A client that lost its id stops without a root: nothing happens.
  EXPECT_EQ(Service().HandleRequest("|Stop"), "OK");
}

TEST_F(UmbrahostServiceTest, ShutdownReleasesEverySnapshot) {
  ASSERT_EQ(Service().HandleRequest("1|Start|C:\\"), "OK");
  ASSERT_EQ(Service().HandleRequest("2|Start|C:\\"), "OK");
  EXPECT_EQ(Service().SnapshotCount(), 2u);
  // An argument holding "|" is kept whole: no such root.
  EXPECT_EQ(Service().HandleRequest("1|Stop|a|b"), "OK");
  // The argument was read as "a|b", which matches no root. Had it been split at the second bar or
  // ignored, a count of 1 or 0 could follow.
  EXPECT_EQ(Service().SnapshotCount(), 2u);
  EXPECT_FALSE(Service().ShutdownRequested());
  // Either client may ask for the shutdown, and it ends the snapshots of both, not just those of
  // client 1.
  EXPECT_EQ(Service().HandleRequest("1|Shutdown"), "OK");
  EXPECT_TRUE(Service().ShutdownRequested());
  EXPECT_EQ(Service().SnapshotCount(), 0u);
}

TEST_F(UmbrahostServiceTest, ASnapshotNobodyHearsOfIsReleased) {
  // With no one told of the root, no client could ever send the matching Stop, so the service must
  // let go of the snapshot by itself.
  m_events.deliver = false;
  EXPECT_EQ(Service().HandleRequest("5|Start|C:\\"), "OK");
  EXPECT_EQ(Service().SnapshotCount(), 0u);
}

}  // namespace
}  // namespace tarvo::test
