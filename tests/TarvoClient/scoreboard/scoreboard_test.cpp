// The scoreboard: what a pass delivers to subscribers and forwards to the peer, resends, faults of
// subscribers, the process-wide stop, and the score listing.
#include <gtest/gtest.h>

#include <algorithm>

#include "Core/Utf8Stream.h"
#include "Core/XmlWriter.h"
#include "ScoreboardFixture.h"

namespace tarvo::test {
namespace {

using Delivery = ScoreboardTest;

// A scoreboard whose peer's change of one key is followed, within the same pass, by a local change of it:
// the local write comes right after the delivery thread queues the peer's.
class LocalAfterPeer : public CTarvoScoreboard {
 public:
  LocalAfterPeer() : CTarvoScoreboard("test") {}
  using CTarvoScoreboard::SetScore;
  void SetScore(const std::wstring& key, const std::wstring& value, bool remote, bool debug) override {
    CTarvoScoreboard::SetScore(key, value, remote, debug);
    if (remote && key == followKey) CTarvoScoreboard::SetScore(key, L"local", false, false);
  }
  std::wstring followKey;
};

// A started scoreboard with the recorder subscribed and the peer set, the first (resend) pass over and
// its recordings cleared.
void StartQuiet(CTarvoScoreboard& board, ScoreRecorder& recorder, PeerRecorder* peer) {
  board.Subscribe(&recorder);
  if (peer) board.SetRemoteScoreboard(peer);
  ASSERT_TRUE(board.Start());
  ASSERT_TRUE(recorder.Sync(board));
  if (peer) {
    ASSERT_TRUE(peer->WaitForMarkers(1));
  }
  recorder.Clear();
  if (peer) peer->Clear();
}

TEST_F(Delivery, ChangesOfOnePassAreDeliveredOnceWithTheirLastValue) {
  ScoreRecorder recorder;
  PeerRecorder peer;
  CTarvoScoreboard board("test");
  StartQuiet(board, recorder, &peer);

  ASSERT_TRUE(recorder.Hold(board));
  board.SetScore(L"int.k", L"1", false);
  board.SetScore(L"int.back", L"a", false);
  recorder.Release();
  ASSERT_TRUE(recorder.Sync(board));
  // The same value again delivers nothing, even with another debug flag.
  board.SetScore(L"int.k", L"1", false, true);
  ASSERT_TRUE(recorder.Hold(board));
  // Three sets within one pass: one delivery, the last value. A key set and set back is still a change.
  board.SetScore(L"int.k", L"2", false);
  board.SetScore(L"int.k", L"3", false);
  board.SetScore(L"int.k", L"4", false);
  board.SetScore(L"int.back", L"b", false);
  board.SetScore(L"int.back", L"a", false);
  recorder.Release();
  ASSERT_TRUE(recorder.Sync(board));
  const std::vector<std::wstring> expected{L"int.back=a", L"int.k=1", L"int.back=a", L"int.k=4"};
  EXPECT_EQ(recorder.ScoreTexts(), expected);
  for (const CScoreboardScore& score : recorder.Scores()) EXPECT_TRUE(score.changed && !score.remote && !score.debug);
  ASSERT_TRUE(peer.WaitForMarkers(3));
  EXPECT_EQ(peer.Scores(), expected);
  EXPECT_EQ(board.GetScore(L"int.k", L"none"), L"4");
  EXPECT_EQ(board.GetScore(L"int.missing", L"none"), L"none");
}

// The link sets its scores to what they were several times a second: such a set leaves the delivery
// thread asleep, one that changes a score wakes it.
TEST_F(Delivery, ASetThatChangesNothingDoesNotWakeTheDeliveryThread) {
  ScoreRecorder recorder;
  CTarvoScoreboard board("test");
  StartQuiet(board, recorder, nullptr);
  board.SetScore(L"int.k", L"1", false);
  board.SetScores({{L"int.a", L"x"}, {L"int.b", L"y"}});
  ASSERT_TRUE(recorder.Sync(board));

  // Held inside a pass, the thread has taken its last wake.
  ASSERT_TRUE(recorder.Hold(board));
  board.SetScore(L"int.k", L"1", false);
  board.SetIntScore(L"int.k", 1);
  board.SetScores({{L"int.a", L"x"}, {L"int.b", L"y"}});
  EXPECT_FALSE(board.TakeWakeForTests());
  board.SetScores({{L"int.a", L"x"}, {L"int.b", L"z"}});
  EXPECT_TRUE(board.TakeWakeForTests());
  board.SetScore(L"int.k", L"2", false);
  recorder.Release();
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(board.GetScore(L"int.k", L"none"), L"2");
  EXPECT_EQ(board.GetScore(L"int.b", L"none"), L"z");
}

// A key changed and set back to the value it holds before the pass ends with that value, also when the
// delivery thread takes the changes while they are made.
TEST_F(Delivery, ASetBackToTheHeldValueBehindAWaitingChangeIsNotLost) {
  ScoreRecorder recorder;
  CTarvoScoreboard board("test");
  StartQuiet(board, recorder, nullptr);
  board.SetScore(L"int.back", L"a", false);
  ASSERT_TRUE(recorder.Sync(board));

  ASSERT_TRUE(recorder.Hold(board));
  board.SetScore(L"int.back", L"b", false);
  board.SetScore(L"int.back", L"a", false);
  recorder.Release();
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(board.GetScore(L"int.back", L"none"), L"a");

  for (int i = 0; i < 300; ++i) {
    board.SetScore(L"int.back", L"b", false);
    board.SetScore(L"int.back", L"a", false);
  }
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(board.GetScore(L"int.back", L"none"), L"a");
}

TEST_F(Delivery, APeerChangeIsNotSentBackUnlessALocalOneFollowsInThePass) {
  ScoreRecorder recorder;
  PeerRecorder peer;
  LocalAfterPeer board;
  board.followKey = L"int.both";
  StartQuiet(board, recorder, &peer);

  board.OnRemoteScoreChanged(L"int.peer", L"7");
  board.OnRemoteScoreChanged(L"int.both", L"8");
  board.SetScore(L"int.local", L"9", false);
  ASSERT_TRUE(recorder.Sync(board));
  ASSERT_TRUE(peer.WaitForMarkers(2));

  std::map<std::wstring, CScoreboardScore> delivered;
  for (const CScoreboardScore& score : recorder.Scores()) delivered[score.key] = score;
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_TRUE(delivered[L"int.peer"].remote);
  EXPECT_FALSE(delivered[L"int.both"].remote);
  EXPECT_EQ(delivered[L"int.both"].value, L"local");
  EXPECT_FALSE(delivered[L"int.local"].remote);
  EXPECT_EQ(peer.Scores(), (std::vector<std::wstring>{L"int.both=local", L"int.local=9"}));
}

TEST_F(Delivery, SubscribeResendsEveryScoreToEverySubscriberAndNothingToThePeer) {
  ScoreRecorder first, second;
  PeerRecorder peer;
  CTarvoScoreboard board("test");
  StartQuiet(board, first, &peer);
  board.SetScore(L"b", L"2", false);
  board.SetScore(L"a", L"1", false);
  ASSERT_TRUE(first.Sync(board));
  ASSERT_TRUE(peer.WaitForMarkers(2));
  first.Clear();
  peer.Clear();

  ASSERT_TRUE(peer.Hold(board));  // what follows goes into one pass
  board.Subscribe(&second);
  board.Subscribe(&second);  // twice: still delivered once
  board.SetScore(L"c", L"3", false);
  peer.Release();
  ASSERT_TRUE(first.Sync(board));
  ASSERT_TRUE(second.Sync(board));
  ASSERT_TRUE(peer.WaitForMarkers(4));
  // Key order; the time of construction is a score of its own.
  const std::vector<std::wstring> keys{L"a", L"b", L"c", L"time.agent.started"};
  for (ScoreRecorder* recorder : {&first, &second}) {
    std::vector<std::wstring> got;
    for (const CScoreboardScore& score : recorder->Scores()) {
      got.push_back(score.key);
      EXPECT_EQ(score.changed, score.key == L"c") << _W2S(score.key);
    }
    EXPECT_EQ(got, keys);
  }
  EXPECT_TRUE(peer.Scores().empty());
  // Notifications are never replayed: the new subscriber only has those after it came.
  EXPECT_TRUE(second.Notifications().empty());
}

TEST_F(Delivery, WithoutWorkAPassStillComesAfterTheWaitAndResends) {
  const DWORD previous = CScoreboard::SetPassIntervalForTests(50);
  {
    ScoreRecorder first, second;
    CTarvoScoreboard board("test");
    StartQuiet(board, first, nullptr);
    board.Subscribe(&second);  // sets no work: the timed pass does the resend
    ASSERT_TRUE(second.WaitForScoreCount(1));
    EXPECT_EQ(second.ScoreTexts().at(0).substr(0, 19), L"time.agent.started=");
  }
  CScoreboard::SetPassIntervalForTests(previous);
}

TEST_F(Delivery, AThrowingSubscriberStopsOnlyThatItemForTheLaterOnes) {
  ScoreRecorder a, b;
  ScoreRecorder* earlier = &a < &b ? &a : &b;  // subscribers are called in pointer order
  ScoreRecorder* later = earlier == &a ? &b : &a;
  earlier->throwOnKey = L"k.bad";
  earlier->throwOnName = L"notify.bad";
  CTarvoScoreboard board("test");
  board.Subscribe(later);
  StartQuiet(board, *earlier, nullptr);
  later->Clear();

  board.SetScore(L"k.bad", L"1", false);
  board.SetScore(L"k.good", L"2", false);
  CScoreboardParameterList bad, good;
  bad.SetString(L"name", L"notify.bad");
  good.SetString(L"name", L"notify.good");
  board.PostNotification(&bad);
  board.PostNotification(&good);
  ASSERT_TRUE(later->Sync(board));
  EXPECT_EQ(later->ScoreTexts(), std::vector<std::wstring>{L"k.good=2"});
  EXPECT_EQ(later->NotificationNames(), std::vector<std::wstring>{L"notify.good"});
  EXPECT_EQ(earlier->NotificationNames(), std::vector<std::wstring>{L"notify.good"});
  EXPECT_TRUE(Logged("\"FALSE\" @ScoreboardDistributor:59"));
  EXPECT_TRUE(Logged("\"FALSE\" @ScoreboardDistributor:78"));
}

TEST_F(Delivery, NotificationsGoToSubscribersThenThePeerAndPeerOnlyOnesToThePeerAlone) {
  ScoreRecorder recorder;
  PeerRecorder peer;
  CTarvoScoreboard board("test");
  StartQuiet(board, recorder, &peer);

  CScoreboardParameterList local, remote, peerOnly;
  local.SetString(L"name", L"notify.local");
  remote.SetString(L"name", L"notify.remote");
  peerOnly.SetString(L"name", L"$configuration");
  board.PostNotification(&local);
  board.PostRemoteNotification(&peerOnly);
  CScoreboardNotification arriving(L"CParameterList", L"notify.remote");
  arriving.SetObject(remote);
  board.OnRemoteNotification(arriving);
  ASSERT_TRUE(recorder.Sync(board));

  std::map<std::wstring, bool> remoteByName;
  for (const CScoreboardNotification& envelope : recorder.Notifications())
    remoteByName[envelope.GetName()] = envelope.IsRemote();
  EXPECT_EQ(remoteByName, (std::map<std::wstring, bool>{{L"notify.local", false}, {L"notify.remote", true}}));
  // What came from the peer is not sent back; the peer-only one goes there at the end of the pass.
  ASSERT_TRUE(peer.WaitForNotificationCount(2));
  std::vector<std::wstring> forwarded = peer.NotificationNames();
  std::sort(forwarded.begin(), forwarded.end());
  EXPECT_EQ(forwarded, (std::vector<std::wstring>{L"$configuration", L"notify.local"}));
}

TEST_F(Delivery, APeerOnlyNotificationWithoutAPeerIsDropped) {
  ScoreRecorder recorder;
  CTarvoScoreboard board("test");
  StartQuiet(board, recorder, nullptr);
  CScoreboardParameterList peerOnly;
  peerOnly.SetString(L"name", L"$configuration");
  board.PostRemoteNotification(&peerOnly);
  board.SetScore(L"int.x", L"1", false);
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_TRUE(recorder.Notifications().empty());
  EXPECT_EQ(recorder.ScoreTexts(), std::vector<std::wstring>{L"int.x=1"});
}

TEST_F(Delivery, TwoScoreboardsMirrorEachOtherWithoutEcho) {
  ScoreRecorder onService, onClient;
  PeerRecorder toClient, toService;  // the links, each handing on to the other board
  CTarvoScoreboard service("server"), client("client");
  toClient.other = &client;
  toService.other = &service;
  StartQuiet(service, onService, &toClient);
  StartQuiet(client, onClient, &toService);

  service.SetOnlineStatus(CON_ONLINE);
  client.RequestAgentConnect(L"user", false);
  // Each sync ends a pass: the service's forwards the score, the client's applies it and forwards the
  // request, the service's last one delivers that.
  ASSERT_TRUE(onService.Sync(service));
  ASSERT_TRUE(onClient.Sync(client));
  ASSERT_TRUE(onService.Sync(service));

  EXPECT_EQ(client.GetOnlineStatus(), CON_ONLINE);
  EXPECT_EQ(onService.NotificationNames(), std::vector<std::wstring>{L"connectAgent"});
  EXPECT_TRUE(onService.Notifications()[0].IsRemote());
  EXPECT_EQ(onClient.NotificationNames(), std::vector<std::wstring>{L"connectAgent"});
  // Each item crossed once: nothing came back over the other link.
  EXPECT_EQ(toClient.Scores(), std::vector<std::wstring>{L"enum.online.status=3"});
  EXPECT_TRUE(toService.Scores().empty());
  EXPECT_TRUE(toClient.NotificationNames().empty());
  EXPECT_EQ(toService.NotificationNames(), std::vector<std::wstring>{L"connectAgent"});
}

TEST_F(Delivery, StoppingOneScoreboardStopsThemAllUntilOneIsMadeOrStarted) {
  ScoreRecorder recorder;
  PeerRecorder peer;
  CTarvoScoreboard other("other");
  CTarvoScoreboard board("test");
  StartQuiet(board, recorder, &peer);
  board.SetScore(L"int.x", L"1", false);
  ASSERT_TRUE(recorder.Sync(board));
  ASSERT_TRUE(peer.WaitForMarkers(2));
  peer.Clear();
  board.SendAllScoresToRemote();
  EXPECT_EQ(peer.Scores(), (std::vector<std::wstring>{L"int.x=1", L"time.agent.started=" +
                                                          board.GetScore(L"time.agent.started", L"")}));

  other.Stop();
  EXPECT_EQ(board.GetScore(L"int.x", L"stopped"), L"stopped");
  std::map<std::wstring, std::wstring> all{{L"kept", L"v"}};
  board.GetAllScores(all);
  EXPECT_EQ(all.size(), 1u);
  board.SetScore(L"int.x", L"2", false);  // dropped

  ASSERT_TRUE(board.Start());
  EXPECT_EQ(board.GetScore(L"int.x", L""), L"1");
  board.GetAllScores(all);
  EXPECT_EQ(all[L"int.x"], L"1");
  EXPECT_EQ(all[L"kept"], L"v");
}

TEST_F(Delivery, TheScoreListingIsOneLinePerScoreWithoutTheCredential) {
  ScoreRecorder recorder;
  CTarvoScoreboard board("test");
  auto listing = [&] {
    CUtf8StreamMem out;
    {
      CXmlWriter writer(out, true, false);
      board.WriteScoresXml(writer);
    }
    return out.GetText();
  };
  EXPECT_EQ(listing(), "");  // nothing applied before the first pass
  StartQuiet(board, recorder, nullptr);
  board.SetAgentKey(L"secret-key");
  board.SetScore(L"string.q", L"say \"hi\" & <go>", false, true);
  ASSERT_TRUE(recorder.Sync(board));
  const std::string text = listing();
  EXPECT_EQ(text.find("secret-key"), std::string::npos);
  const std::string started = _W2S(board.GetScore(L"time.agent.started", L""));
  EXPECT_EQ(text,
            "<score key=\"agent.key\" val=\"\" changed=\"false\" remote=\"false\" debug=\"0\"></score>\n"
            "<score key=\"string.q\" val=\"say &quot;hi&quot; &amp; &lt;go&gt;\" changed=\"false\" "
            "remote=\"false\" debug=\"1\"></score>\n"
            "<score key=\"time.agent.started\" val=\"" + started +
                "\" changed=\"false\" remote=\"false\" debug=\"0\"></score>\n");
  EXPECT_TRUE(IsScoreKeyInList(L"b", {L"a", L"b"}));
  EXPECT_FALSE(IsScoreKeyInList(L"B", {L"a", L"b"}));
}

}  // namespace
}  // namespace tarvo::test
