// The premium and print families as the server meets them: premium notices acknowledged whatever they
// carry; a print request refused while printing is off or for a document type off the allow-list, the
// file downloaded through the inbox, printed under the last component of its name through the spooler's
// command (a stand-in `lp` that keeps a copy of what it is given) or, for a PDF only, the registered
// reader, the printed file deleted afterwards, and a failed download answered and dropped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "ScoreboardLog.h"
#include "ServicesTestSupport.h"
#include "WaitUntil.h"
#include "Core/RegistryKey.h"
#include "config/ClientConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "services/FileInbox.h"
#include "services/PrintServices.h"

namespace tarvo::test {
namespace {

class PrintTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    // Each stand-in writes its arguments, one a line, to <script>.args and keeps a copy of its last one.
    WriteScript("tools\\lp", "exit 0\n");
    WriteScript("reader\\AcroRd32.exe", "exit 0\n");
    setenv("TARVO_LP", Posix("tools\\lp").c_str(), 1);
    platform::ReloadSettings();
    SetRemoteAccess(true);
    m_configuration.SetBool(L"print_enable", true);
    SetClientSettings(&m_configuration);  // a process with a client engine prints
  }
  void TearDown() override {
    SetClientSettings(nullptr);
    unsetenv("TARVO_LP");
    platform::ReloadSettings();
    ServicesTest::TearDown();
  }
  void WriteScript(const std::string& relative, const std::string& tail) {
    WriteFileBytes(relative, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
                             "for a in \"$@\"; do last=\"$a\"; done; cp \"$last\" \"$0.copy\" 2>/dev/null\n" +
                                 tail);
    chmod(Posix(relative).c_str(), 0755);
  }
  void Request(const std::wstring& filename, int32_t fileId, int32_t id = 40) {
    Dispatch(srv_req_print_file,
             Parameters({{L"file-id", std::to_wstring(fileId)}, {L"filename", filename}, {L"from_user", L"ann"}}), id);
  }
  bool Deliver(CTarvoMessage message) { return dispatcher->DispatchMessage(message); }
  // The file's chunks and the empty last one; then waits for the family's answer to the request.
  std::string SendFile(uint32_t fileId, const std::string& data, int32_t id = 40) {
    EXPECT_TRUE(Deliver(ChunkMessage(fileId, 1, data)));
    EXPECT_TRUE(Deliver(ChunkMessage(fileId, 2, "")));
    dispatcher->GetService(L"fileInbox")->OnTimer();
    return AnswerTo(id);
  }
  std::string AnswerTo(int32_t id) {
    std::string found = "<none>";
    WaitUntil(
        [&] {
          for (const std::string& answer : session.Answers())
            if (answer.rfind("ok " + std::to_string(id) + " ", 0) == 0 ||
                answer.rfind("error " + std::to_string(id) + " ", 0) == 0)
              found = answer;
          return found != "<none>";
        },
        std::chrono::seconds(20), "the answer to the print request");
    return found;
  }
  size_t Transfers() {
    return dynamic_cast<CFileInbox*>(dispatcher->GetService(L"fileInbox"))->GetReceiver().GetTransferCount();
  }
  // The agent's data folder, where the inbox puts its downloads.
  static std::string DataFolder() {
    std::string posix;
    EXPECT_TRUE(platform::MapToPosixPath(TarvoClientSettings::Instance()->GetDataFolder().c_str(), posix));
    return posix;
  }
  // Everything left in the data folder that the print made.
  std::vector<std::string> PrintLeftovers() {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(DataFolder()))
      if (entry.path().string().find("print") != std::string::npos ||
          entry.path().string().find("incoming") != std::string::npos)
        left.push_back(entry.path().string());
    return left;
  }

  ScoreboardLog scoreboard;
};

TEST(PremiumTest, NoticesAreAcknowledgedWhateverTheyCarry) {
  AnswerRecorder session;
  CProtocolDispatcher dispatcher(nullptr, session, ServiceFamilies());
  for (int32_t type : {srv_notify_service, srv_resp_service}) {
    for (const std::wstring& payload : {std::wstring(), std::wstring(L"<not xml"), std::wstring(L"<p><x>1</x></p>")}) {
      CTarvoMessage message(type);
      message.SetMessageId(type);
      message.SetPayloadText(payload);
      EXPECT_TRUE(dispatcher.DispatchMessage(message));
      EXPECT_EQ(session.LastAnswer(), "ok " + std::to_string(type) + " ");
    }
  }
}

TEST_F(PrintTest, RefusalsComeBeforeAnyDownload) {
  m_configuration.SetBool(L"print_enable", false);
  EXPECT_EQ(Answer(srv_req_print_file, Parameters({{L"file-id", L"5"}, {L"filename", L"a.pdf"}})),
            "error 40 Printing Disabled.");
  m_configuration.SetBool(L"print_enable", true);
  SetRemoteAccess(false);
  EXPECT_EQ(Answer(srv_req_print_file, Parameters({{L"file-id", L"5"}, {L"filename", L"a.pdf"}})),
            "error 40 Printing Disabled.");
  SetRemoteAccess(true);
  for (const wchar_t* name : {L"run.exe", L"..\\x\\script.bat", L"a.pdf\\..", L"a.pdf:evil", L"noextension", L"",
                              L"report.pdf.lnk", L".pdf", L"a.PDF "}) {
    EXPECT_EQ(Answer(srv_req_print_file, Parameters({{L"file-id", L"5"}, {L"filename", name}})),
              "error 40 Print Failed;document type not allowed")
        << _W2S(name);
  }
  EXPECT_EQ(Transfers(), 0u);
  EXPECT_EQ(ReadFileBytes("tools\\lp.args"), "<missing>");
}

TEST_F(PrintTest, TheDocumentIsPrintedUnderItsLastNameInsideTheDownloadFolderAndDeletedAfterwards) {
  Request(L"..\\d\\Name.PDF", 77);
  EXPECT_EQ(Transfers(), 1u);
  EXPECT_EQ(session.Answers().size(), 0u) << "nothing is answered before the download ends";
  EXPECT_EQ(SendFile(77, "%PDF-1.4 body"), "ok 40 ");
  // The spooler was given one file named as the server's name ends, inside the agent's data folder.
  const std::string printed = ReadFileBytes("tools\\lp.args");
  ASSERT_EQ(printed.back(), '\n');
  const std::string path = printed.substr(0, printed.size() - 1);
  EXPECT_EQ(path.find('\n'), std::string::npos);
  EXPECT_EQ(std::filesystem::path(path).filename(), "Name.PDF");
  EXPECT_EQ(path.rfind(DataFolder() + "/", 0), 0u) << path;
  EXPECT_EQ(ReadFileBytes("tools\\lp.copy"), "%PDF-1.4 body");
  // Afterwards neither the printed file nor the download is left.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(PrintLeftovers(), std::vector<std::string>());
  const CParameterList note = scoreboard.WaitFor("notify.print_complete");
  EXPECT_EQ(note.GetString(L"file"), L"..\\d\\Name.PDF");
  EXPECT_EQ(note.GetString(L"user"), L"ann");
  EXPECT_TRUE(Logged("Print completed: "));
  // A file the server names like one of the agent's own is never put over it.
  std::ofstream(DataFolder() + "/notes.txt") << "mine";
  Request(L"notes.txt", 78, 41);
  EXPECT_EQ(SendFile(78, "theirs", 41), "ok 41 ");
  std::ifstream kept(DataFolder() + "/notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
  EXPECT_EQ(ReadFileBytes("tools\\lp.copy"), "theirs");
}

TEST_F(PrintTest, TheServiceAloneDownloadsButDoesNotPrint) {
  SetClientSettings(nullptr);
  Request(L"a.pdf", 80);
  EXPECT_EQ(SendFile(80, "%PDF"), "error 40 Printing disabled in service");
  EXPECT_EQ(ReadFileBytes("tools\\lp.args"), "<missing>");
  EXPECT_EQ(PrintLeftovers(), std::vector<std::string>());
}

TEST_F(PrintTest, TheReaderPrintsAPdfOnlyWhenTheSpoolerFails) {
  WriteScript("tools\\lp", "exit 1\n");
  // No reader registered: the failure is the answer.
  Request(L"a.pdf", 81, 40);
  EXPECT_EQ(SendFile(81, "%PDF", 40), "error 40 Print Failed");
  // The reader of version 7 (the user's install path), found after 8 is missing.
  ASSERT_TRUE(CRegistryKey(2, L"Software\\Adobe\\Acrobat Reader\\7.0\\InstallPath", false)
                  .SetValue(Win(L"reader"), L""));
  Request(L"b.txt", 82, 41);
  EXPECT_EQ(SendFile(82, "text", 41), "error 41 Print Failed");
  EXPECT_EQ(ReadFileBytes("reader\\AcroRd32.exe.args"), "<missing>") << "the reader takes PDF files only";
  EXPECT_EQ(_W2S(CPrintServices::FindAcrobatReader()), _W2S(Win(L"reader\\AcroRd32.exe")));
  Request(L"c.Pdf", 83, 42);
  EXPECT_EQ(SendFile(83, "%PDF-c", 42), "ok 42 ");
  const std::string args = ReadFileBytes("reader\\AcroRd32.exe.args");
  // The reader, a Windows program, is given the document's Windows path inside the data folder.
  const std::string data = _W2S(TarvoClientSettings::Instance()->GetDataFolder());
  EXPECT_EQ(args.rfind("/p\n/h\n" + data + "\\", 0), 0u) << args;
  EXPECT_NE(args.find("\\c.Pdf\n"), std::string::npos) << args;
  EXPECT_EQ(PrintLeftovers(), std::vector<std::string>());
}

TEST_F(PrintTest, AFailedDownloadIsAnsweredAndDropped) {
  Request(L"a.pdf", 90);
  EXPECT_TRUE(Deliver(ChunkMessage(90, 1, "%PDF part")));
  dispatcher->GetService(L"fileInbox")->OnDisconnected();
  EXPECT_EQ(AnswerTo(40), "error 40 Print Failed;download failed");
  // The rest of the file finds no transfer and nothing is printed.
  session.Clear();
  EXPECT_TRUE(Deliver(ChunkMessage(90, 2, "")));
  dispatcher->GetService(L"fileInbox")->OnTimer();
  EXPECT_EQ(session.Answers().size(), 0u);
  EXPECT_EQ(ReadFileBytes("tools\\lp.args"), "<missing>");
  EXPECT_EQ(PrintLeftovers(), std::vector<std::string>());
}

}  // namespace
}  // namespace tarvo::test
