// The protocol dispatcher: the family table's order of creation and of registration, the way a message, a srv_ok and a
// srv_error find their handler, what happens while the session is not running, and the fan-out of the
// session events and timer ticks to the families (order, who hears what, slow families logged). Probe
// families record their events in one journal; the fan-out timers read the test's clock.
#include <gtest/gtest.h>

#include <memory>

#include "ProtocolTestSupport.h"
#include "SessionCallbackTestSupport.h"
#include "Core/TimeTool.h"
#include "protocol/LoginReply.h"
#include "protocol/ProtocolDispatcher.h"
#include "protocol/ProtocolHandlerBase.h"

namespace tarvo::test {
namespace {

// The tests drive a CProtocolDispatcher over a RecordingSession whose running and userIdle fields
// they flip by hand. Handlers and probe families write down the calls they get, and comparing
// whole lists shows lost, extra and reordered calls at once. What the dispatcher sends goes to the
// session, which lists it in Calls(). Time is this variable, put in place through TimeTool in
// SetUp and taken out in TearDown, and a probe's action can move it in the middle of an event. The
// journal belongs to the fixture, so it outlives the dispatchers that release the probes.
std::atomic<int64_t> s_dispatchNow{5'000'000};
int64_t DispatchClock() { return s_dispatchNow.load(); }

// A family that writes "<key>:<event>" into the journal and runs the test's action inside the events.
class ProbeFamily : public CProtocolHandlerBase {
 public:
  ProbeFamily(IProtocolDispatcherInterfaceCallback* dispatcher, std::string key, std::vector<std::string>& journal)
      : CProtocolHandlerBase(dispatcher), m_key(std::move(key)), m_journal(journal) {}
  // The destructor still writes to the journal, so the vector must outlive the dispatcher that
  // releases this family.
  ~ProbeFamily() override { Note("released"); }
  void RegisterHandlers() override { Note("register"); }
  void OnStart() override { Note("start"); }
  void OnStop() override { Note("stop"); }
  void OnDisconnected() override { Note("disconnected"); }
  void OnConnected() override {
    // The event is noted before the action runs, so it stands in the journal even when the action
    // stops the session or the timer thread.
    Note("connected");
    if (onEvent) onEvent();
  }
  void OnLoggedIn(const CServerAccountInfo&) override { Note("loggedin"); }
  void OnTimer() override {
    Note("timer");
    if (onEvent) onEvent();
  }
  void OnMessagesSent() override { Note("sent"); }
  void OnEnterIdle() override { Note("idle"); }
  void OnExitIdle() override { Note("active"); }

  // It is run by OnConnected and OnTimer and by no other event; left empty, it is skipped.
  std::function<void()> onEvent;

 private:
  void Note(const std::string& event) { m_journal.push_back(m_key + ":" + event); }
  std::string m_key;
  std::vector<std::string>& m_journal;
};

// The dispatcher with two probe families under "aa" and "ab", which sort before every real key but the
// two capitalised ones ("ActiveDirectory", "Ambisync").
class ProbedDispatcher : public CProtocolDispatcher {
 public:
  // The base is built with its own family table, so the real families are there too and take part
  // in each fan-out, but they write nothing into the journal.
  ProbedDispatcher(IServerCallback& session, std::vector<std::string>& journal) : CProtocolDispatcher(nullptr, session) {
    first = new ProbeFamily(this, "aa", journal);
    second = new ProbeFamily(this, "ab", journal);
    AddService(L"aa", first);
    AddService(L"ab", second);
  }
  // The dispatcher releases the families it was given, so these pointers are for setting actions
  // while it lives and must not be deleted here.
  ProbeFamily* first;
  ProbeFamily* second;
};

// Records what reaches it as "<kind> <reply type> for <request type>".
class RecordingErrorHandler : public IProtocolErrorHandler {
 public:
  bool HandleOk(CTarvoMessage& reply, const CMessageEnvelope& request) override { return Note("ok", reply, request); }
  bool HandleError(CTarvoMessage& reply, const CMessageEnvelope& request) override {
    return Note("error", reply, request);
  }
  std::vector<std::string> calls;
  // This is what both handler methods return; a test sets it to false to see whether the
  // dispatcher passes the answer on.
  bool result = true;

 private:
  bool Note(const std::string& kind, const CTarvoMessage& reply, const CMessageEnvelope& request) {
    calls.push_back(kind + " " + RecordingSession::Name(reply.GetType()) + " for " +
                    RecordingSession::Name(request.m_MessageType));
    return result;
  }
};

class CountingHandler : public IProtocolHandler {
 public:
  bool Handle(CTarvoMessage&) override {
    ++handled;
    return false;  // the dispatcher does not use the result
  }
  int handled = 0;
};

class ProtocolDispatcherTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    s_dispatchNow = 5'000'000;
    TimeTool::SetClockForTests(DispatchClock);
  }
  void TearDown() override {
    // The clock is process-wide, so it is taken out again before the next test can read a time
    // that stands still.
    TimeTool::SetClockForTests(nullptr);
    ProtocolTest::TearDown();
  }
  // The journal lines of the probes, without the registration and the release at the ends.
  std::vector<std::string> Events() const {
    std::vector<std::string> events;
    for (const auto& line : journal) {
      if (line.find(":register") == std::string::npos && line.find(":released") == std::string::npos) events.push_back(line);
    }
    return events;
  }
  static CMessageEnvelope RequestOf(int32_t type) {
    CTarvoMessage request(type);
    request.SetPayloadText(L"request");
    // It is validated before being wrapped because the envelope builds the packet, and serialising
    // an unvalidated message logs a failed check.
    request.Validate();
    return CMessageEnvelope(request);
  }

  RecordingSession session;
  std::vector<std::string> journal;
};

TEST_F(ProtocolDispatcherTest, TheTableIsCreatedInItsOrderAndRegisteredInKeyOrder) {
  // The keys sort "ab" < "b" < "z"; the table lists them otherwise, and "z" twice.
  ServiceFamilyTable table;
  // The lambda takes key by value; a reference would point to the loop variable, which is gone
  // when the dispatcher calls the factories later.
  for (const char* key : {"z", "ab", "b", "z"}) {
    table.push_back({_S2W(key), [this, key](IProtocolDispatcherInterfaceCallback* dispatcher) {
                       journal.push_back(std::string(key) + ":made");
                       return new ProbeFamily(dispatcher, key, journal);
                     }});
  }
  {
    // The inner block ends the dispatcher's life before the journal is compared, so that the stop
    // and release lines are in it.
    CProtocolDispatcher dispatcher(nullptr, session, table);
    EXPECT_TRUE(Logged("Check Failed: \"m_services.find(key) == m_services.end()\""));
    EXPECT_NE(dispatcher.GetService(L"b"), nullptr);
  }
  // All four families are made first, in table order. One of the two "z" families is released
  // before any registration, so each key registers and stops once. At the end stop and release go
  // together, family by family, in key order.
  EXPECT_EQ(journal, (std::vector<std::string>{"z:made", "ab:made", "b:made", "z:made", "z:released", "ab:register",
                                               "b:register", "z:register", "ab:stop", "ab:released", "b:stop",
                                               "b:released", "z:stop", "z:released"}));
}

TEST_F(ProtocolDispatcherTest, ServiceKeysMatchExactly) {
  CProtocolDispatcher dispatcher(nullptr, session);
  EXPECT_EQ(dispatcher.GetService(L"Ping"), nullptr);
  EXPECT_TRUE(Logged("Attempt to get dispatcher: \"Ping\" failed!"));
  EXPECT_EQ(dispatcher.GetService(L""), nullptr);
  EXPECT_TRUE(Logged("Attempt to get dispatcher: \"\" failed!"));
}

TEST_F(ProtocolDispatcherTest, AcknowledgementsGoToTheErrorHandlerOfTheRequestType) {
  CProtocolDispatcher dispatcher(nullptr, session);
  RecordingErrorHandler handler;
  // The handler is registered under the type of the request, not of the reply, so one handler
  // receives both srv_ok and srv_error for it.
  dispatcher.RegisterErrorHandler(ping_request, &handler);
  const CMessageEnvelope request = RequestOf(ping_request);
  CTarvoMessage ok(srv_ok), error(srv_error);
  EXPECT_TRUE(dispatcher.DispatchOk(ok, request));
  handler.result = false;
  EXPECT_FALSE(dispatcher.DispatchError(error, request));  // the handler's own answer
  EXPECT_EQ(handler.calls, (std::vector<std::string>{"ok srv_ok for ping_request", "error srv_error for ping_request"}));
  EXPECT_TRUE(Logged("srv_ok for: " + _W2S(request.m_Description)));
  EXPECT_TRUE(Logged("srv_error for: " + _W2S(request.m_Description)));

  // A request type without an error handler: reported, and left to the general handling.
  EXPECT_FALSE(dispatcher.DispatchOk(ok, RequestOf(cl_req_quota)));
  EXPECT_TRUE(Logged("Check Failed: \"FALSE\""));
  EXPECT_EQ(handler.calls.size(), 2u);
}

TEST_F(ProtocolDispatcherTest, ALaterRegistrationIsReportedAndWins) {
  CProtocolDispatcher dispatcher(nullptr, session);
  CountingHandler first, mine;
  dispatcher.RegisterHandler(srv_req_file, &first);
  EXPECT_FALSE(Logged("Check Failed: \"GetHandler(ProtocolID) == NULL\""));
  dispatcher.RegisterHandler(srv_req_file, &mine);
  EXPECT_TRUE(Logged("Check Failed: \"GetHandler(ProtocolID) == NULL\""));
  CTarvoMessage request(srv_req_file);
  // CountingHandler returns false, yet the dispatch is true: the result tells that a handler was
  // found, not what it answered.
  EXPECT_TRUE(dispatcher.DispatchMessage(request));
  EXPECT_EQ(mine.handled, 1);
  EXPECT_EQ(first.handled, 0);
  EXPECT_TRUE(session.Calls().empty());

  CTarvoMessage unknown(cl_ok);
  EXPECT_FALSE(dispatcher.DispatchMessage(unknown));
}

TEST_F(ProtocolDispatcherTest, AStoppedSessionTakesEverythingAsHandledAndSendsNothing) {
  CProtocolDispatcher dispatcher(nullptr, session);
  CountingHandler handler;
  RecordingErrorHandler errorHandler;
  dispatcher.RegisterHandler(cl_ok, &handler);
  dispatcher.RegisterErrorHandler(ping_request, &errorHandler);
  session.running = false;
  CTarvoMessage message(cl_ok), unknown(cl_error), ok(srv_ok), error(srv_error);
  EXPECT_TRUE(dispatcher.DispatchMessage(message));
  // cl_error has no handler and would give false in a running session. While the session is
  // stopped the running check comes first, so known and unknown types alike count as handled.
  EXPECT_TRUE(dispatcher.DispatchMessage(unknown));
  EXPECT_TRUE(dispatcher.DispatchOk(ok, RequestOf(ping_request)));
  EXPECT_TRUE(dispatcher.DispatchError(error, RequestOf(cl_req_quota)));
  CTarvoMessage ping;
  Protocol::FormatPingRequestMessage(ping, L"ping");
  // The result is true although nothing is queued, so true from SendMessage does not prove that
  // the message will go out.
  EXPECT_TRUE(dispatcher.SendMessage(ping));
  EXPECT_EQ(handler.handled, 0);
  EXPECT_TRUE(errorHandler.calls.empty());
  EXPECT_TRUE(session.Calls().empty()) << "nothing queued";

  // Running, but without a queue operator: the send fails.
  session.running = true;
  EXPECT_FALSE(dispatcher.SendMessage(ping));
  // The attempt did reach the session, as the recorded call shows; the false comes from the
  // queueing, not from the dispatcher's running check.
  EXPECT_EQ(session.Calls(), std::vector<std::string>{"queue ping_request"});
}

TEST_F(ProtocolDispatcherTest, StartGivesEachFamilyStartThenDisconnectedInKeyOrder) {
  ProbedDispatcher dispatcher(session, journal);
  // A family may call back into the dispatcher during a fan-out.
  dispatcher.first->onEvent = [&] { EXPECT_NE(dispatcher.GetService(L"ab"), nullptr); };
  dispatcher.OnStart();
  dispatcher.OnConnected();
  dispatcher.OnMessagesSent();
  dispatcher.DispatchLoggedIn(CServerAccountInfo());
  // OnStart gives one family both its events before it turns to the next, so a family begins in
  // the disconnected state. The other events go through all families one event at a time.
  EXPECT_EQ(Events(), (std::vector<std::string>{"aa:start", "aa:disconnected", "ab:start", "ab:disconnected",
                                                 "aa:connected", "ab:connected", "aa:sent", "ab:sent", "aa:loggedin",
                                                 "ab:loggedin"}));
}

TEST_F(ProtocolDispatcherTest, OnlyStopAndDisconnectedReachAStoppedSession) {
  ProbedDispatcher dispatcher(session, journal);
  session.running = false;
  dispatcher.OnStart();
  dispatcher.OnConnected();
  dispatcher.OnMessagesSent();
  // False says that the session is not running and no family was ticked.
  EXPECT_FALSE(dispatcher.DispatchTimer(nullptr));
  dispatcher.OnDisconnected();
  dispatcher.OnStop();
  // The login event reaches the families here as well, as the last two expected lines show, so
  // this path does not depend on the running state.
  dispatcher.DispatchLoggedIn(CServerAccountInfo());
  EXPECT_EQ(Events(), (std::vector<std::string>{"aa:disconnected", "ab:disconnected", "aa:stop", "ab:stop",
                                                 "aa:loggedin", "ab:loggedin"}));
}

TEST_F(ProtocolDispatcherTest, TheWalkEndsWhenTheSessionStopsOrTheTimerThreadIsAskedToStop) {
  ProbedDispatcher dispatcher(session, journal);
  // The first family stops the session from inside its own event. That "ab" hears nothing shows
  // that the running state is looked at again between families, not just once before the walk.
  dispatcher.first->onEvent = [&] { session.running = false; };
  dispatcher.OnConnected();
  EXPECT_EQ(Events(), std::vector<std::string>{"aa:connected"});

  journal.clear();
  session.running = true;
  // The thread is never started; it serves as the holder of a stop request that DispatchTimer can
  // look at.
  struct IdleThread : RFThread {
    IdleThread() : RFThread("dispatch-timer-probe", nullptr) {}
    bool ThreadMain() override { return true; }
  } timerThread;
  dispatcher.first->onEvent = [&] { timerThread.RequestStop(); };
  // The result is true though "ab" got no tick: it tells that the session was running, not that
  // the pass was complete.
  EXPECT_TRUE(dispatcher.DispatchTimer(&timerThread));
  EXPECT_EQ(Events(), std::vector<std::string>{"aa:timer"});
  EXPECT_TRUE(dispatcher.DispatchTimer(&timerThread));  // stopped before the first family
  EXPECT_EQ(Events(), std::vector<std::string>{"aa:timer"});
}

TEST_F(ProtocolDispatcherTest, TheUsersIdleStateReachesEveryFamilyOncePerChangeAfterTheTimerPass) {
  ProbedDispatcher dispatcher(session, journal);
  dispatcher.DispatchTimer(nullptr);
  session.userIdle = true;
  dispatcher.DispatchTimer(nullptr);
  dispatcher.DispatchTimer(nullptr);
  session.userIdle = false;
  dispatcher.DispatchTimer(nullptr);
  dispatcher.DispatchTimer(nullptr);
  // Five passes give five timer pairs. The idle pair follows the second and the active pair the
  // fourth, where userIdle changed; the third and fifth repeat the state and add nothing. The
  // first pass adds nothing either, so a dispatcher starts out with the user active.
  EXPECT_EQ(Events(), (std::vector<std::string>{"aa:timer", "ab:timer", "aa:timer", "ab:timer", "aa:idle", "ab:idle",
                                                 "aa:timer", "ab:timer", "aa:timer", "ab:timer", "aa:active",
                                                 "ab:active", "aa:timer", "ab:timer"}));

  // A change seen while the session does not run waits for the next pass of a running one.
  journal.clear();
  session.running = false;
  session.userIdle = true;
  EXPECT_FALSE(dispatcher.DispatchTimer(nullptr));
  EXPECT_TRUE(Events().empty());
  session.running = true;
  dispatcher.DispatchTimer(nullptr);
  EXPECT_EQ(Events(), (std::vector<std::string>{"aa:timer", "ab:timer", "aa:idle", "ab:idle"}));
}

TEST_F(ProtocolDispatcherTest, SlowFamiliesAreLoggedWithTheirKeyAndSeconds) {
  // Timer ticks have a far higher limit than other events: 999 seconds pass in silence and 1000
  // are logged, while a connect event is logged at 3 seconds but not at 1.
  struct Case {
    bool timer;
    int64_t seconds;
    const char* line;  // null: nothing logged
  } cases[] = {
      {false, 1, nullptr},
      {false, 3, "{TIMER} Dispatching event 3 to aa dispatcher took 3 seconds"},
      {true, 5, nullptr},
      {true, 999, nullptr},
      {true, 1000, "{TIMER} Dispatching OnTimer to aa dispatcher took 1000 seconds"},
  };
  for (const Case& c : cases) {
    journal.clear();
    ProbedDispatcher dispatcher(session, journal);
    // The action moves the clock while "aa" handles its event, so the measured time is exactly
    // c.seconds; "ab" has no action and measures zero.
    dispatcher.first->onEvent = [&] { s_dispatchNow += c.seconds; };
    // Lines from earlier cases stay in the log, so the test compares the count before and after
    // instead of asking whether a line exists.
    const size_t before = CountLogged("{TIMER}");
    if (c.timer) {
      dispatcher.DispatchTimer(nullptr);
    } else {
      dispatcher.OnConnected();
    }
    EXPECT_EQ(CountLogged("{TIMER}"), before + (c.line ? 1 : 0)) << c.seconds;
    if (c.line) {
      EXPECT_TRUE(Logged(c.line)) << c.line;
    }
  }
  EXPECT_FALSE(Logged("to ab dispatcher"));
}

TEST_F(ProtocolDispatcherTest, DestructionStopsAndReleasesEveryFamily) {
  {
    ProbedDispatcher dispatcher(session, journal);
    // This drops the registration lines, leaving in the journal just what the destructor causes.
    journal.clear();
  }
  // Each family is stopped before it is released, and the next one is not touched until then, so a
  // family's OnStop may find families earlier in key order already gone.
  EXPECT_EQ(journal, (std::vector<std::string>{"aa:stop", "aa:released", "ab:stop", "ab:released"}));
}

}  // namespace
}  // namespace tarvo::test
