/*
 * Checks the record kept of web API calls: its text, its XML file, and its upload as a
 * password-protected archive. Each call is fed in as a URL, then optionally a response, then an
 * error code, and a new URL begins the next call. The sending happens when the transcript is
 * destroyed, so the tests close an inner block before they look at the server, the configuration
 * folder or the log.
 */
#include <gtest/gtest.h>

#include <memory>

#include "UploadTestSupport.h"
#include "ZipReader.h"
#include "Core/StringUtil.h"
#include "app/WebApiTranscript.h"

namespace {

using tarvo::test::ReadZip;
using tarvo::test::UploadTest;

using WebApiTranscript = UploadTest;

// The four credentials have short, distinctive values so that a later search can find a leak; the
// command and rcId must stay readable. The password contains an escape, so masking has to run up
// to the next "&".
const char kSecretUrl[] =
    "https://ws.example/TarvoWebApi?command=createOnetimeToken&clientId=CK1&password=pw%20x&passhash=ph1"
    "&twoFAcode=2fa1&rcId=77";
// Each mask is eight asterisks whatever the value's length, so a three-character clientId does not
// show its size.
const char kMaskedUrl[] =
    "https://ws.example/TarvoWebApi?command=createOnetimeToken&clientId=********&password=********"
    "&passhash=********&twoFAcode=********&rcId=77";

TEST_F(WebApiTranscript, TextAfterConstructionAndMaskedCalls) {
  CWebApiTrascript transcript;
  EXPECT_EQ(transcript.GetText(), L"\n\nErrorCode: 0\n\nResponse: ");
  transcript.SetUrl(kSecretUrl);
  transcript.SetResponse("<r><onetimetoken>tok1</onetimetoken><ticket>tk1</ticket><key>k1</key></r>");
  transcript.SetErrorCode(-1);
  EXPECT_EQ(transcript.GetText(), _S2W(kMaskedUrl) +
                                      L"\n\nErrorCode: -1\n\nResponse: <r><onetimetoken>********</onetimetoken>"
                                      L"<ticket>********</ticket><key>********</key></r>");
  // Errors are ranked as unsigned numbers: -1 becomes 4294967295, so the later 5 cannot replace
  // it.
  EXPECT_EQ(transcript.GetHighestError(), 0xFFFFFFFFu) << "-1 counts as the highest";
  transcript.SetErrorCode(5);
  EXPECT_EQ(transcript.GetHighestError(), 0xFFFFFFFFu);
}

TEST_F(WebApiTranscript, SaveWritesEachCallEscapedAndMasked) {
  CWebApiTrascript transcript;
  transcript.SetUrl(kSecretUrl);
  transcript.SetResponse("<r>a < b & c</r>");
  transcript.SetErrorCode(-1);
  // This second call gets no response, so its xml element is written empty. The root's error
  // attribute stays -1, the highest, although the last call ended with 3.
  transcript.SetUrl("https://ws.example/TarvoWebApi?command=getEULA&password=pw2");
  transcript.SetErrorCode(3);
  ASSERT_TRUE(transcript.Save());
  // A text-mode file: each line feed reaches it as CR LF.
  EXPECT_EQ(ReadFileBytes("cfg/webapi.transcript.xml"),
            std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n") +
                "<transcript debug=\"false\" error=\"-1\"><completedItem errorCode=\"-1\"><url>" +
                "https://ws.example/TarvoWebApi?command=createOnetimeToken&amp;clientId=********&amp;password=********"
                "&amp;passhash=********&amp;twoFAcode=********&amp;rcId=77</url>\r\n"
                "<xml>&lt;r&gt;a &lt; b &amp; c&lt;/r&gt;</xml>\r\n</completedItem>\r\n"
                "<completedItem errorCode=\"3\"><url>https://ws.example/TarvoWebApi?command=getEULA&amp;password=********"
                "</url>\r\n<xml></xml>\r\n</completedItem>\r\n</transcript>\r\n");
  transcript.Reset();  // nothing to send when it goes
}

TEST_F(WebApiTranscript, NoErrorSendsNothingAndLeavesNoFile) {
  // With a server ready to accept uploads, an empty listing means nothing was sent, not that a
  // logon failed.
  StartServer();
  {
    CWebApiTrascript transcript;
    transcript.SetUrl(kSecretUrl);
    transcript.SetErrorCode(0);
    // The request alone is not enough: with 0 as the highest error nothing goes out.
    transcript.RequestUpload();
  }
  {
    // A failure without the upload request, outside debug mode, is not sent either.
    CWebApiTrascript transcript;
    transcript.SetUrl(kSecretUrl);
    transcript.SetErrorCode(12029);
  }
  EXPECT_TRUE(ServerFiles().empty());
  EXPECT_TRUE(Names("cfg").empty() || Names("cfg") == std::vector<std::string>{"Data"});
}

TEST_F(WebApiTranscript, FailureIsZippedAndSentAndLeavesNothingBehind) {
  StartServer();
  {
    CWebApiTrascript transcript;
    transcript.SetUser(L"ann_ann@example.org");
    transcript.SetUrl(kSecretUrl);
    transcript.SetResponse("<r><responseCode>-1</responseCode><ticket>tk1</ticket></r>");
    transcript.SetErrorCode(-1);
    transcript.RequestUpload();
  }
  std::vector<std::string> files = ServerFiles();
  ASSERT_EQ(files.size(), 1u);
  // Only the start of the name is compared: the user label follows "!_", in a webapi folder below
  // the brand's.
  EXPECT_EQ(files[0].rfind("/crashlogs/win/4.3.0.55/Sync/webapi/!_ann_ann@example.org_", 0), 0u) << files[0];
  auto entries = ReadZip(Posix("ftproot") + files[0], "quibo");
  ASSERT_EQ(entries.size(), 1u);
  const std::string& xml = entries["webapi.transcript.xml"];
  EXPECT_NE(xml.find("error=\"-1\""), std::string::npos) << xml;
  // The first four values come from the URL, the last from the response's ticket.
  for (const char* secret : {"CK1", "pw%20x", "ph1", "2fa1", "tk1"}) EXPECT_EQ(xml.find(secret), std::string::npos) << secret;
  EXPECT_TRUE(Names("cfg").empty() || Names("cfg") == std::vector<std::string>{"Data"}) << "file and archive deleted";
  for (const char* secret : {"CK1", "ph1", "2fa1", "tk1", "vamp7tric"}) EXPECT_FALSE(Logged(secret)) << secret;
}

TEST_F(WebApiTranscript, DebugModeSendsWithoutRequestAndAFailedLogonKeepsTheArchive) {
  // The debug setting takes the place of RequestUpload here, and also appears as debug="true" in
  // the XML.
  PlatformSupport::m_pSingleton->WriteNumber(m_settings->GetAgentLocation(), L"debug", 1);
  SetAgentValue(L"CrashLogServer", L"127.0.0.1:1");
  {
    CWebApiTrascript transcript;
    transcript.SetUrl(kSecretUrl);
    transcript.SetErrorCode(2);
  }
  // The plain XML file is gone even though the logon failed; the archive alone is kept.
  EXPECT_EQ(Names("cfg"), (std::vector<std::string>{"Data", "webapi.transcript.xml.zip"}));
  auto entries = ReadZip(Posix("cfg/webapi.transcript.xml.zip"), "quibo");
  EXPECT_NE(entries["webapi.transcript.xml"].find("debug=\"true\" error=\"2\""), std::string::npos);
}

}  // namespace
