// The messaging family as the server and the user interface meet it: a user message posted for the
// interface and answered cl_ok, the server's closing notice as a "Disconnect" journal item and no
// answer, the execute command with its one word "edit" in any case (refused while no sync engine can
// name the file), and the lower-casing that compares such words.
#include <gtest/gtest.h>

#include "ScoreboardLog.h"
#include "ServicesTestSupport.h"

namespace tarvo::test {
namespace {

class MessagingTest : public ServicesTest {
 protected:
  ScoreboardLog scoreboard;
};

TEST_F(MessagingTest, AUserMessageIsPostedForTheInterfaceAndAnsweredOk) {
  EXPECT_EQ(Answer(srv_notify_user_message,
                   Parameters({{L"message-id", L"7"}, {L"message-text", L"Hello <you>"}, {L"url", L"https://u"},
                               {L"link-text", L"more"}, {L"message-delivery", L"load-url"},
                               {L"icon-url", L"https://i"}, {L"file-id", L"f9"}})),
            "ok 40 ");
  const CParameterList posted = scoreboard.WaitFor("notify.server_message");
  EXPECT_EQ(posted.GetString(L"msg"), L"Hello <you>");
  EXPECT_EQ(posted.GetString(L"url"), L"https://u");
  EXPECT_EQ(posted.GetString(L"link-text"), L"more");
  EXPECT_EQ(posted.GetString(L"timeout"), L"8");  // not given: 8 seconds
  EXPECT_EQ(posted.GetString(L"message-delivery"), L"load-url");
  EXPECT_EQ(posted.GetString(L"image-url"), L"https://i");
  EXPECT_EQ(posted.GetString(L"fileid"), L"f9");
}

TEST_F(MessagingTest, AnEmptyUserMessageIsStillPostedAndAnswered) {
  EXPECT_EQ(Answer(srv_notify_user_message, Parameters({{L"timeout", L"30"}})), "ok 40 ");
  const CParameterList posted = scoreboard.WaitFor("notify.server_message");
  EXPECT_EQ(posted.GetString(L"msg", L"<missing>"), L"");
  EXPECT_EQ(posted.GetString(L"timeout"), L"30");
}

TEST_F(MessagingTest, TheClosingNoticeBecomesAJournalItemAndGetsNoAnswer) {
  EXPECT_EQ(Answer(srv_close_connection, L"maintenance"), "<none>");
  const CParameterList item = scoreboard.WaitFor("notify.journalling.item");
  EXPECT_EQ(item.GetString(L"type"), L"Disconnect");
  EXPECT_EQ(item.GetString(L"msg"), L"maintenance");
  EXPECT_TRUE(Logged("Server closed connection: maintenance"));
  // An empty notice is only logged: the journal takes no empty item.
  EXPECT_EQ(Answer(srv_close_connection, L""), "<none>");
  EXPECT_EQ(Answer(srv_notify_user_message, L""), "ok 40 ");  // a marker behind it
  scoreboard.WaitFor("notify.server_message");
  int items = 0;
  for (const std::string& name : scoreboard.Names()) items += name == "notify.journalling.item";
  EXPECT_EQ(items, 1);
}

TEST_F(MessagingTest, TheEditCommandIsKnownInAnyCaseAndOtherCommandsAreRefused) {
  struct Case {
    const wchar_t* command;
    const char* answer;
  };
  // Without a sync engine no file id has a local path: edit is refused rather than opened blindly.
  for (const Case& c : {Case{L"edit", "error 40 SYNC_NOT_AVAILABLE"}, Case{L"EDIT", "error 40 SYNC_NOT_AVAILABLE"},
                        Case{L"Edit", "error 40 SYNC_NOT_AVAILABLE"},
                        Case{L"open", "error 40 execute command unrecognized - open"},
                        Case{L"OPEN", "error 40 execute command unrecognized - open"},
                        Case{L"", "error 40 execute command unrecognized - "}})
    EXPECT_EQ(Answer(srv_execute_command, Parameters({{L"command", c.command}, {L"fileid", L"F1"}, {L"lut", L"9"}})),
              c.answer)
        << _W2S(c.command);
  EXPECT_TRUE(Logged("Execute/Edit: F1"));
  for (const std::string& name : scoreboard.Names()) EXPECT_NE(name, "execute_shell_edit");
}

TEST(MakeLowerTest, LowerCasesOnlyCharactersUpToFF) {
  EXPECT_EQ(MakeLower(L"AZaz09-_.EDIT"), L"azaz09-_.edit");
  // Above U+00FF nothing changes: a Cyrillic and a CJK letter stay as they are.
  EXPECT_EQ(MakeLower(L"\u0416\u4E2D"), L"\u0416\u4E2D");
  EXPECT_EQ(MakeLower(L""), L"");
}

}  // namespace
}  // namespace tarvo::test
