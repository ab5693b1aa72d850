// The base of the service families: the empty session events, the operations it forwards to the
// dispatcher, and the values file it writes for the families.
#include <gtest/gtest.h>

#include <map>

#include "ProtocolTestSupport.h"
#include "SessionCallbackTestSupport.h"
#include "protocol/LoginReply.h"
#include "protocol/ProtocolDispatcher.h"
#include "protocol/ProtocolHandlerBase.h"
#include "win_path.h"

namespace tarvo::test {
namespace {

// A family that brings nothing but its (empty) registration.
class BareFamily : public CProtocolHandlerBase {
 public:
  using CProtocolHandlerBase::CProtocolHandlerBase;
  void RegisterHandlers() override {}
};

class HandlerBaseTest : public ProtocolTest {
 protected:
  RecordingSession session;
};

TEST_F(HandlerBaseTest, ABareFamilyIgnoresEveryEventAndForwardsEverything) {
  CProtocolDispatcher dispatcher(nullptr, session);
  BareFamily family(&dispatcher);
  family.OnStart();
  family.OnStop();
  family.OnDisconnected();
  family.OnConnected();
  family.OnLoggedIn(CServerAccountInfo());
  family.OnTimer();
  family.OnEnterIdle();
  family.OnExitIdle();
  family.OnMessagesSent();
  EXPECT_TRUE(session.Calls().empty());

  EXPECT_EQ(family.GetDispatcher(), &dispatcher);
  EXPECT_EQ(&family.GetLog(), &session.GetLog());
  EXPECT_EQ(family.GetService(L"nothing"), nullptr);
  EXPECT_TRUE(family.IsRunning());
  session.socketConnected = true;
  EXPECT_TRUE(family.IsSocketConnected());
  family.SendOk(12, L"done");
  family.SendError(L"BAD", 13);
  family.SendNotImplemented(14);
  family.RequestDisconnect(L"family asked");
  EXPECT_EQ(session.Calls(), (std::vector<std::string>{"ok-reply done 12", "queue cl_ok", "error-reply BAD 13",
                                                         "queue cl_error", "error-reply NOT_YET_IMPLEMENTED 14",
                                                         "queue cl_error", "disconnect family asked"}));
  EXPECT_EQ(family.GetControl(), nullptr);
  EXPECT_TRUE(Logged("Check Failed: \"m_Control != NULL\""));
}

TEST_F(HandlerBaseTest, ValuesFileHoldsTheMapInNameOrderEscaped) {
  // The stream is a text file (CR LF line ends); the writer's escaping turns a double quote in text into
  // "%22;", which the readers of these files undo.
  struct Case {
    std::map<std::wstring, std::wstring> values;
    std::string body;  // after the declaration
  } cases[] = {
      {{}, "<response id=\"r-1\"><values></values>\r\n</response>\r\n"},
      {{{L"zeta", L"a<b & \"c\""}, {L"alpha", L"1"}},
       "<response id=\"r-1\"><values><alpha>1</alpha>\r\n<zeta>a&lt;b &amp; %22;c%22;</zeta>\r\n</values>\r\n"
       "</response>\r\n"},
  };
  for (const Case& c : cases) {
    const std::wstring file = CProtocolHandlerBase::WriteValuesFile(L"r-1", c.values, L"response", L"values");
    EXPECT_NE(file.find(L"-r-1.xml"), std::wstring::npos) << _W2S(file);
    EXPECT_EQ(WinFileBytes(file), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n" + c.body);
    std::string posix;
    ASSERT_TRUE(platform::MapToPosixPath(file.c_str(), posix));
    const std::string checked = CommandOutput("xmllint --noout '" + posix + "' 2>&1 && echo well-formed");
    EXPECT_NE(checked.find("well-formed"), std::string::npos) << checked;
  }
}

}  // namespace
}  // namespace tarvo::test
