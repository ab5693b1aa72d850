// The login request document (cl_login5) as the server receives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "Core/XMLServices.h"
#include "../scoreboard/ScoreboardTestSupport.h"
#include "ProtocolTestSupport.h"
#include "config/PathTools.h"
#include "protocol/Protocol.h"
#include "protocol/ShareReportTarget.h"

namespace tarvo::test {
namespace {

class LoginRequest : public ProtocolTest {
 protected:
  // The values are picked to strain the writer: markup characters in the client id and the host
  // need escaping, and the accented letters in the key and the desktop name show whether UTF-8 is
  // used. Each call builds a new set, so a test may change its own.
  LoginParameters Login() {
    LoginParameters login;
    login.loginToken = L"tok-3141";
    login.authorizationKey = L"k\u00e9y-42";
    login.clientId = L"77<&>";
    login.desktopName = L"B\u00fcro-PC";
    login.serverHost = L"relay<1>&co.example";
    login.serverPort = 443;
    return login;
  }
  // The packet's body: the document as the server reads it.
  std::string Document(const LoginParameters& login) {
    CTarvoMessage message;
    // These checks are EXPECT and not ASSERT because a fatal assertion can only be used in a
    // function that returns void.
    EXPECT_TRUE(Protocol::FormatLogin5Message(message, login));
    EXPECT_EQ(message.GetType(), cl_login5);
    EXPECT_EQ(message.GetPriority(), 1);
    EXPECT_TRUE(message.GetFileName().empty());
    const std::string packet = Packet(message);
    // The packet is a 14-byte header and then the payload at its full length, so cutting off 14
    // bytes leaves exactly the document.
    EXPECT_EQ(packet.size(), 14 + message.GetPayloadLength());
    return packet.substr(14);
  }
  // Lists the direct children in document order, without descending, so that a comparison catches
  // a missing, extra or moved element alike.
  static std::vector<std::wstring> ChildNames(const XMLElement& element) {
    std::vector<std::wstring> names;
    for (XMLElement it = element.ChildrenBegin(), end = element.ChildrenEnd(); it != end; it.Next())
      names.push_back(it.NodeName());
    return names;
  }
};

TEST_F(LoginRequest, PasswordHashIsTheSha1OfKeyThenToken) {
  XMLElement root;
  ASSERT_TRUE(XMLServices::LoadFromString(_S2W(Document(Login())), root));
  // The expected digest comes from the sha1sum tool, independent of the client's own hashing. Its
  // input is the key in UTF-8, where the accented letter is the two bytes C3 A9, followed by the
  // token with no separator.
  const std::string expected = DigestBy("sha1sum", "k\xc3\xa9y-42tok-3141");
  // A SHA-1 digest is 40 hex digits; the check stops the test if the tool gave no answer, before
  // its output is used as the expected value.
  ASSERT_EQ(expected.size(), 40u);
  EXPECT_EQ(_W2S(root.FindChild(L"account").GetChildText(L"passhash")), expected);
}

TEST_F(LoginRequest, DocumentHasItsElementsInOrderWithEveryTextEscaped) {
  const std::string document = Document(Login());
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix, declaration and line end included.
  EXPECT_EQ(document.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<login protocol=\"418\"><account>", 0), 0u)
      << document;
  EXPECT_NE(document.find("<remoteclientid>77&lt;&amp;&gt;</remoteclientid>\r\n"), std::string::npos);
  EXPECT_NE(document.find("<srv_dns>relay&lt;1&gt;&amp;co.example</srv_dns>\r\n<srv_port>443</srv_port>\r\n</agent>\r\n</login>\r\n"),
            std::string::npos);
  EXPECT_NE(document.find("</passhash>\r\n<remoteclientid>"), std::string::npos);

  XMLElement root;
  // The raw text above shows how the values are escaped; parsing the same bytes shows that a
  // reader gets the original values back.
  ASSERT_TRUE(XMLServices::LoadFromBuffer(document.data(), document.size(), root));
  EXPECT_EQ(ChildNames(root), (std::vector<std::wstring>{L"account", L"agent"}));
  XMLElement account = root.FindChild(L"account");
  EXPECT_EQ(ChildNames(account), (std::vector<std::wstring>{L"passhash", L"remoteclientid", L"remotename"}));  // no brand code
  EXPECT_EQ(account.GetChildText(L"remoteclientid"), L"77<&>");
  XMLElement agent = root.FindChild(L"agent");
  EXPECT_EQ(ChildNames(agent),
            (std::vector<std::wstring>{L"os", L"osversion", L"newcert", L"buildnumber", L"builddate", L"version",
                                       L"oemcodepage", L"locale", L"shareinfo-sequence", L"agent-start", L"login-count",
                                       L"hwid", L"srv_dns", L"srv_port"}));
  EXPECT_EQ(agent.GetChildText(L"srv_dns"), L"relay<1>&co.example");
  EXPECT_EQ(agent.GetChildText(L"newcert"), L"true");
  // With no scoreboard set, the start time is 0 and the count is 1, this login alone.
  EXPECT_EQ(agent.GetChildText(L"agent-start"), L"0");
  EXPECT_EQ(agent.GetChildText(L"login-count"), L"1");
  const bool is64 = Is64BitWindows();
  EXPECT_EQ(agent.GetChildText(L"os"), is64 ? L"win64" : L"win32");
  const std::wstring osversion = agent.GetChildText(L"osversion");
  // The suffix " 64-bit" is 7 characters long. The size test comes first because size() - 7 is
  // unsigned and would wrap round for a shorter text.
  EXPECT_EQ(osversion.size() > 7 && osversion.compare(osversion.size() - 7, 7, L" 64-bit") == 0, is64) << _W2S(osversion);
}

TEST_F(LoginRequest, DesktopNameTravelsAsBase64OfItsUtf8) {
  XMLElement root;
  ASSERT_TRUE(XMLServices::LoadFromString(_S2W(Document(Login())), root));
  const std::string encoded = _W2S(root.FindChild(L"account").GetChildText(L"remotename"));
  EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="), std::string::npos);
  // The base64 tool decodes the text as an independent check, and printf adds no line end to its
  // input. The result must be the UTF-8 bytes, with C3 BC for the accented letter.
  EXPECT_EQ(CommandOutput("printf %s '" + encoded + "' | base64 -d"), "B\xc3\xbcro-PC");
}

TEST_F(LoginRequest, LimitedSessionsSaySo) {
  LoginParameters login = Login();
  login.limited = true;
  const std::string document = Document(login);
  EXPECT_NE(document.find("</shareinfo-sequence>\r\n<limited>1</limited>\r\n<agent-start>"), std::string::npos);
  // An ordinary session leaves the element out altogether instead of sending a 0.
  EXPECT_EQ(Document(Login()).find("<limited>"), std::string::npos);
}

TEST_F(LoginRequest, HardwareIdIsTheMd5OfTheConfigurationVolumeKey) {
  XMLElement root;
  ASSERT_TRUE(XMLServices::LoadFromString(_S2W(Document(Login())), root));
  // The volume is the one that holds the configuration folder, and the digest is taken over the
  // UTF-8 form of its key.
  const std::wstring volumeKey = CDriveRoot::GetVolumeKey(m_clientSettings->GetConfigFolder());
  EXPECT_EQ(_W2S(root.FindChild(L"agent").GetChildText(L"hwid")), DigestBy("md5sum", _W2S(volumeKey)));
}

TEST_F(LoginRequest, StartTimeAndLoginCountComeFromTheServiceScoreboard) {
  CTarvoScoreboard board("server");
  ScoreRecorder recorder;
  board.Subscribe(&recorder);
  ASSERT_TRUE(board.Start());
  // Four connections so far make the login count 5, since the login being written is counted too.
  board.SetConnectionCount(4);
  ASSERT_TRUE(recorder.Sync(board));
  SetServiceScoreboard(&board);
  XMLElement root;
  const bool parsed = XMLServices::LoadFromString(_S2W(Document(Login())), root);
  const int64_t started = board.GetAgentStartTime();
  // The scoreboard pointer is taken back before the next ASSERT, which would leave the function at
  // once and keep the pointer aimed at a local object that is gone. Everything needed from the
  // board is therefore read first.
  SetServiceScoreboard(nullptr);
  board.Stop();
  ASSERT_TRUE(parsed);
  XMLElement agent = root.FindChild(L"agent");
  EXPECT_EQ(agent.GetChildText(L"login-count"), L"5");
  // A start time above 0 rules out a match with the "0" that is sent when there is no scoreboard.
  EXPECT_GT(started, 0);
  EXPECT_EQ(agent.GetChildText(L"agent-start"), std::to_wstring(started));
}

// A share storage that knows only its sequence.
class SequenceOnlyShares : public IShareReportTarget {
 public:
  explicit SequenceOnlyShares(std::wstring sequence) : m_sequence(std::move(sequence)) {}
  bool RequestSendShareInfo(bool) override { return true; }
  void RequestSyncState(int32_t, const std::wstring&) override {}
  bool CompareAndSetSyncState(int32_t, int32_t, const std::wstring&) override { return false; }
  void EndSyncOK(const std::wstring&) override {}
  void EndSyncFailed() override {}
  std::wstring GetShareInfoSequence() override { return m_sequence; }
  bool HasValidShareInfoSequence() override { return true; }
  void ResetShareInfoSequence() override {}

 private:
  std::wstring m_sequence;
};

TEST_F(LoginRequest, CarriesTheShareStoragesSequenceSoTheServerKnowsWhichReportItHas) {
  // The angle brackets in the sequence show that this element is escaped like the others.
  SequenceOnlyShares shares(L"2026-12-17<7>");
  IShareReportTarget* previous = SetShareReportTarget(&shares);
  const std::string document = Document(Login());
  // The former target goes back right after the document is built, because the one set here is a
  // local object. It also lets the second document below be written without this storage.
  SetShareReportTarget(previous);
  EXPECT_NE(document.find("<shareinfo-sequence>2026-12-17&lt;7&gt;</shareinfo-sequence>"), std::string::npos) << document;
  // Without a share storage the element is there and empty.
  XMLElement root;
  ASSERT_TRUE(XMLServices::LoadFromString(_S2W(Document(Login())), root));
  // Presence is checked on its own, as an empty text does not by itself prove that the element was
  // written.
  EXPECT_FALSE(root.FindChild(L"agent").FindChild(L"shareinfo-sequence").IsEmpty());
  EXPECT_EQ(root.FindChild(L"agent").GetChildText(L"shareinfo-sequence"), L"");
}

TEST_F(LoginRequest, NeverShowsTheDocumentInALogLine) {
  CTarvoMessage message;
  ASSERT_TRUE(Protocol::FormatLogin5Message(message, Login()));
  // The element name passhash stands in for the whole document: it must be absent even with both
  // arguments of Describe set to true.
  EXPECT_EQ(message.Describe(true, true).find(L"passhash"), std::wstring::npos);
  EXPECT_FALSE(message.IsPayloadText());
}

}  // namespace
}  // namespace tarvo::test
