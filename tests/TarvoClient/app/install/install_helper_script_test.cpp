// The install-helper script: what Execute writes and hands to the elevated instance (a recording
// elevator copies it), the elevated side reading it back and starting only the agent's fixed operations
// (recording programs), its flags, its pause and a script that is no XML.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "RecordingPrompt.h"
#include "ShellTestSupport.h"
#include "Core/XMLServices.h"
#include "app/InstallHelperScript.h"
#include "app/DesktopInstallSteps.h"

namespace tarvo::test {
namespace {

// The program folder's name holds a character the script must escape ("<" and ">" are no path's).
const wchar_t kProgramFolder[] = L"Prog & Co";

class InstallHelperScriptTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    SetModulePathForTests(Win(std::wstring(kProgramFolder) + L"\\Harrowmere.exe"));
    m_folder = _W2S(kProgramFolder);
    WriteRecorder(m_folder + "\\Harrowmere.exe");
    WriteRecorder(m_folder + "\\vss.x64\\Umbrahost.x64.exe");
    WriteRecorder("elsewhere\\tool.exe");
    CInstallHelperScript::SetPauseForTests(0);
  }
  void TearDown() override {
    CInstallHelperScript::SetPauseForTests(-1);
    unsetenv("TARVO_ELEVATOR");
    ShellTest::TearDown();
  }
  std::string Args(const std::string& program) { return ReadFileBytes(program + ".args"); }
  // The agent and the shadow-copy service program by their Windows paths.
  std::wstring Agent() { return Win(std::wstring(kProgramFolder) + L"\\Harrowmere.exe"); }
  std::wstring ServiceProgram() { return Win(std::wstring(kProgramFolder) + L"\\vss.x64\\Umbrahost.x64.exe"); }
  // An elevator that keeps a copy of the script it is handed as tools\elevator.script.
  void UseCopyingElevator() {
    WriteFileBytes("tools\\elevator", "#!/bin/sh\np=$(printf '%s' \"$3\" | sed -e 's|^C:|" + Box().DriveC() +
                                           "|' -e 's|\\\\|/|g')\ncp \"$p\" \"$0.script\"\n");
    chmod(Posix("tools/elevator").c_str(), 0755);
    setenv("TARVO_ELEVATOR", Posix("tools/elevator").c_str(), 1);
    platform::ReloadSettings();
  }
  // Runs the document as a script file from the elevated side.
  void RunScript(const std::string& xml) {
    WriteFileBytes("script.xml", xml);
    CInstallHelperScript script;
    script.Run(Win(L"script.xml"));
  }
  std::string m_folder;
};

std::string Crlf(const std::string& text) { return _W2S(ReplaceAll(_S2W(text), L"\n", L"\r\n")); }

std::string Item(const std::wstring& program, const std::string& args, const std::string& wait, const std::string& elevate) {
  return "<item type=\"execute\"><program>" + _W2S(XmlEscape(program)) + "</program><args>" + args + "</args><wait>" + wait +
         "</wait><elevate>" + elevate + "</elevate></item>\n";
}

TEST_F(InstallHelperScriptTest, ExecuteHandsAnOwnerOnlyScriptToTheElevatedAgentAndDeletesIt) {
  // The elevator keeps a copy of the script it was given, and its mode.
  WriteFileBytes("tools\\elevator",
                 "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
                 "p=$(printf '%s' \"$3\" | sed -e 's|^C:|" + Box().DriveC() + "|' -e 's|\\\\|/|g')\n"
                 "cp \"$p\" \"$0.script\"; stat -c %a \"$p\" > \"$0.mode\"\n");
  chmod(Posix("tools/elevator").c_str(), 0755);
  setenv("TARVO_ELEVATOR", Posix("tools/elevator").c_str(), 1);
  platform::ReloadSettings();

  CInstallHelperScript script;
  script.AddCommand(ServiceProgram(), L"installService");
  script.AddCommand(Agent(), L"installPlugin");
  script.AddCommand(Agent(), L"x&y <z>");
  script.Execute();

  const std::string args = Args("tools\\elevator");
  ASSERT_NE(args.find("installHelper\n"), std::string::npos) << args;
  const std::string folder = _W2S(Win(std::wstring(kProgramFolder)));
  const std::string escaped = _W2S(ReplaceAll(ReplaceAll(ReplaceAll(_S2W(folder), L"&", L"&amp;"), L"<", L"&lt;"), L">", L"&gt;"));
  // Written in text mode: each line break is CR LF.
  EXPECT_EQ(ReadFileBytes("tools\\elevator.script"), Crlf(
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<commands>"
            "<item type=\"execute\"><program>" + escaped + "\\vss.x64\\Umbrahost.x64.exe</program>\n"
            "<args>installService</args>\n<wait>1</wait>\n<elevate>1</elevate>\n</item>\n"
            "<item type=\"execute\"><program>" + escaped + "\\Harrowmere.exe</program>\n"
            "<args>installPlugin</args>\n<wait>1</wait>\n<elevate>1</elevate>\n</item>\n"
            "<item type=\"execute\"><program>" + escaped + "\\Harrowmere.exe</program>\n"
            "<args>x&amp;y &lt;z&gt;</args>\n<wait>1</wait>\n<elevate>1</elevate>\n</item>\n</commands>\n"));
  EXPECT_EQ(ReadFileBytes("tools\\elevator.mode"), "600\n");
  // The script is gone once the elevated instance has ended.
  const std::string scriptArg = args.substr(args.find("installHelper\n") + 14);
  EXPECT_EQ(scriptArg.find("~"), scriptArg.rfind('\\') + 1) << scriptArg;
  EXPECT_EQ(GetFileAttributesW(_S2W(scriptArg.substr(0, scriptArg.size() - 1)).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(script.Commands().size(), 3u);

  // The elevated side reads the copy back, the escaped program paths unchanged.
  SetElevated(true);
  CInstallHelperScript elevated;
  elevated.Run(Win(L"tools\\elevator.script"));
  EXPECT_EQ(Args(m_folder + "\\vss.x64\\Umbrahost.x64.exe"), "installService\n");
  EXPECT_EQ(Args(m_folder + "\\Harrowmere.exe"), "installPlugin\n");
  // What the fixed set does not hold comes back unchanged, and is refused.
  EXPECT_TRUE(Logged("Install/Refused: " + _W2S(Agent()) + " x&y <z>"));
}

TEST_F(InstallHelperScriptTest, TheElevatedSideReadsEachCommandAsQueued) {
  // Line ends inside a program or its arguments: XML reads a bare carriage return as a line feed. Text
  // that is only white space: XML drops it.
  UseCopyingElevator();
  const std::wstring kTexts[] = {L"a\rb", L"a\r\nb", L"a\nb", L"\r", L"x\r\r&amp;\t<y>\r", L" ", L"\t",
                                 L"\n", L" \t\r\n ", L"\n\r", L" x "};
  CInstallHelperScript script;
  for (const std::wstring& text : kTexts) script.AddCommand(Agent() + text, text);
  script.Execute();

  XMLElement root;
  ASSERT_TRUE(XMLServices::LoadFromFile(Win(L"tools\\elevator.script"), root));
  size_t index = 0;
  for (XMLElement it = root.ChildrenBegin(), end = root.ChildrenEnd(); it != end; it.Next(), ++index) {
    ASSERT_LT(index, std::size(kTexts));
    EXPECT_EQ(it.GetChildText(L"args"), kTexts[index]) << index;
    EXPECT_EQ(it.GetChildText(L"program"), Agent() + kTexts[index]) << index;
  }
  EXPECT_EQ(index, std::size(kTexts));
}

// The account set-up's installation steps as the program carries them out: the shadow-copy service's
// command goes in the script of the elevated instance and is not started by this process.
TEST_F(InstallHelperScriptTest, TheSetupsInstallStepsRunInTheElevatedHelper) {
  UseCopyingElevator();
  CDesktopInstallSteps steps;
  std::vector<SetupInstallCommand> commands;
  steps.QueueShadowCopyServiceInstall(commands);
  ASSERT_EQ(commands.size(), 1u);
  steps.Execute(commands);
  XMLElement root;
  ASSERT_TRUE(XMLServices::LoadFromFile(Win(L"tools\\elevator.script"), root)) << ReadFileBytes("tools\\elevator.script");
  XMLElement item = root.ChildrenBegin();
  EXPECT_EQ(item.GetChildText(L"program"), ServiceProgram());
  EXPECT_EQ(item.GetChildText(L"args"), L"installService");
  EXPECT_EQ(Args(m_folder + "\\vss.x64\\Umbrahost.x64.exe"), "<missing>") << "started here, not by the helper";
}

TEST_F(InstallHelperScriptTest, AnEmptyListWritesNothingAndStartsNothing) {
  WriteRecorder("tools\\elevator");
  setenv("TARVO_ELEVATOR", Posix("tools/elevator").c_str(), 1);
  platform::ReloadSettings();
  CInstallHelperScript script;
  script.Execute();
  EXPECT_EQ(ReadFileBytes("tools\\elevator.args"), "<missing>");
  EXPECT_FALSE(Logged("Creating install script"));
}

TEST_F(InstallHelperScriptTest, OnlyTheFixedOperationsRunInOrder) {
  SetElevated(true);
  RunScript("<?xml version=\"1.0\"?>\n<commands>" + Item(Win(L"elsewhere\\tool.exe"), "installPlugin", "1", "1") +
            Item(Agent(), "installPlugin --evil", "1", "1") +
            Item(Win(std::wstring(kProgramFolder) + L"\\..\\elsewhere\\tool.exe"), "installService", "1", "1") +
            "<item type=\"other\"><program>" + _W2S(XmlEscape(Agent())) + "</program><args>uninstallPlugin</args></item>" +
            "<note>" + _W2S(XmlEscape(Agent())) + "</note>" + Item(ServiceProgram(), "uninstallService", "1", "1") +
            Item(Agent(), "uninstallPlugin", "1", "1") + "</commands>\n");
  EXPECT_EQ(Args("elsewhere\\tool.exe"), "<missing>");
  EXPECT_EQ(Args(m_folder + "\\vss.x64\\Umbrahost.x64.exe"), "uninstallService\n");
  EXPECT_EQ(Args(m_folder + "\\Harrowmere.exe"), "uninstallPlugin\n");
  EXPECT_EQ(CountLogged("Install/Refused: "), 3u);
  EXPECT_TRUE(Logged("Install/Refused: " + _W2S(Agent()) + " installPlugin --evil"));
  // The service program ran before the agent.
  EXPECT_LT(LogBytes().find("Install/Execute: " + _W2S(ServiceProgram())), LogBytes().find("Install/Execute: " + _W2S(Agent())));

  // The extension's registration: regsvr32 on an extension file of the program folder only.
  const std::wstring regsvr32 = Win(L"Windows\\System32\\regsvr32.exe");
  const std::wstring extension = Win(std::wstring(kProgramFolder) + L"\\Shellhalo64.DLL");
  const struct {
    std::wstring program;
    std::wstring args;
    bool allowed;
  } kCases[] = {
      {regsvr32, L"/s \"" + extension + L"\"", true},
      {regsvr32, L"/u /s \"" + extension + L"\"", true},
      {regsvr32, L"/s \"" + Win(L"elsewhere\\Shellhalo64.DLL") + L"\"", false},
      {regsvr32, L"/s \"" + Win(std::wstring(kProgramFolder) + L"\\evil.dll") + L"\"", false},
      {regsvr32, L"/s \"" + extension + L"\" /i:x", false},
      {Win(L"elsewhere\\tool.exe"), L"/s \"" + extension + L"\"", false},
  };
  for (const auto& c : kCases) {
    InstallHelperCommand command;
    command.program = c.program;
    command.arguments = c.args;
    EXPECT_EQ(CInstallHelperScript::IsAllowed(command), c.allowed) << _W2S(c.program) << " " << _W2S(c.args);
  }
}

TEST_F(InstallHelperScriptTest, OnlyOneCountsAsTrue) {
  // Not elevated: an elevated start goes through the elevator, any other runs directly.
  WriteRecorder("tools\\elevator");
  setenv("TARVO_ELEVATOR", Posix("tools/elevator").c_str(), 1);
  platform::ReloadSettings();
  for (const char* text : {"true", "yes", "01", "", "1"}) {
    std::remove(Posix("tools/elevator.args").c_str());
    RunScript("<commands>" + Item(Agent(), "installPlugin", "1", text) + "</commands>");
    EXPECT_EQ(ReadFileBytes("tools\\elevator.args") != "<missing>", std::string(text) == "1") << text;
  }
}

TEST_F(InstallHelperScriptTest, ThreeCommandsTakeAtLeastThreeSeconds) {
  CInstallHelperScript::SetPauseForTests(-1);
  SetElevated(true);
  const auto start = std::chrono::steady_clock::now();
  RunScript("<commands>" + Item(Agent(), "installPlugin", "1", "1") + Item(Agent(), "uninstallPlugin", "1", "1") +
            Item(Agent(), "installPlugin", "1", "1") + "</commands>");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_EQ(CountLogged("Install/Execute: "), 3u);
}

TEST_F(InstallHelperScriptTest, AScriptThatIsNoXmlShowsOneBoxAndRunsNothing) {
  SetElevated(true);
  RecordingPrompt prompt;
  {
    InstalledPrompt installed(&prompt);
    RunScript("<commands>" + Item(Agent(), "installPlugin", "1", "1"));  // never closed
    RunScript("<other>" + Item(Agent(), "installPlugin", "1", "1") + "</other>");
  }
  ASSERT_EQ(prompt.boxes.size(), 1u);
  EXPECT_EQ(prompt.boxes[0].text, L"Unable to execute install commands\n(xml parser error)");
  EXPECT_EQ(prompt.boxes[0].caption, L"Brook");
  EXPECT_EQ(prompt.boxes[0].type, static_cast<UINT>(MB_OK));
  EXPECT_TRUE(Logged("Unable parse xml file: " + _W2S(Win(L"script.xml"))));
  EXPECT_EQ(Args(m_folder + "\\Harrowmere.exe"), "<missing>");
}

}  // namespace
}  // namespace tarvo::test
