/*
 * Carries a list of program starts across the elevation boundary in an XML file. Execute writes
 * the list, starts this same program elevated with the file's path and blocks until it ends; there
 * Run parses the file back into a list and starts what IsAllowed accepts. Element names, the type
 * attribute and the 1/0 flags must therefore match between WriteScript and Run. The file carries
 * requests only: the decision to run one is taken on the elevated side, against fixed programs and
 * arguments.
 */
#include "app/InstallHelperScript.h"

#include <atomic>

#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "config/BrandLoader.h"
#include "config/PathTools.h"
#include "config/TarvoClientSettings.h"
#include "desktop/OfficePluginInstall.h"
#include "desktop/ShellManager.h"
#include "windows.h"

namespace {

// A negative value selects the standard pause in Run; 0 is a real setting and means no pause.
std::atomic<int> g_pauseForTests{-1};

LogClient& Ins() {
  static LogClient log(L"INS");
  return log;
}

const wchar_t* Flag(bool value) { return value ? L"true" : L"false"; }

// Callers pass text that ScriptValue has already escaped, or a plain digit.
void WriteChild(CXmlWriter& xml, const wchar_t* name, const std::wstring& text) {
  xml.StartElement(std::wstring(name), true);
  xml.WriteText(text);
  xml.EndElement();
}

// The text as the elevated side's parser gives it back: XML turns every bare carriage return into a
// line feed, so one is written as a character reference and the command run is the one queued; and it
// drops an element's text that is only white space, so such a text goes as character references whole.
std::wstring ScriptValue(const std::wstring& text) {
  // A single space, for example, becomes "&#32;". Empty text skips this branch and stays empty.
  if (!text.empty() && text.find_first_not_of(L" \t\n\r") == std::wstring::npos) {
    std::wstring references;
    for (wchar_t c : text) references += L"&#" + std::to_wstring(static_cast<int>(c)) + L";";
    return references;
  }
  // Escaping comes first: in the other order the ampersand of "&#13;" would itself be escaped and
  // the reader would get those five characters instead of a carriage return.
  return ReplaceAll(XmlEscape(text), L"\r", L"&#13;");
}

void WriteScript(CUtf8Stream& stream, const InstallHelperCommands& commands, bool log) {
  CXmlWriter xml(stream, false, false);
  xml.StartElement(L"commands", true);
  for (const InstallHelperCommand& command : commands) {
    xml.StartElement(L"item", false);
    xml.WriteAttribute(L"type", L"execute");
    xml.CloseStartTag();
    WriteChild(xml, L"program", ScriptValue(command.program));
    WriteChild(xml, L"args", ScriptValue(command.arguments));
    WriteChild(xml, L"wait", command.wait ? L"1" : L"0");
    WriteChild(xml, L"elevate", command.elevate ? L"1" : L"0");
    xml.EndElement();
    // ScriptText passes false, so building the document for inspection leaves no "adding" lines in
    // the log.
    if (log)
      Ins().Info(L"adding: PROG=" + command.program + L" ,ARGS=" + command.arguments + L" ,ELEV=" +
                 Flag(command.elevate) + L" ,WAIT=" + Flag(command.wait));
  }
  xml.EndElement();
}

// Ordinal comparison without regard to case, independent of the user's locale. An empty first path
// matches nothing, not even another empty one.
bool SamePath(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                            static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

void CInstallHelperScript::AddCommand(const std::wstring& program, const std::wstring& args) {
  AddInstallHelperCommand(m_commands, program, args);
}

std::string CInstallHelperScript::ScriptText(const InstallHelperCommands& commands) {
  CUtf8StreamMem stream;
  WriteScript(stream, commands, false);
  return stream.GetText();
}

// The elevate and wait flags play no part in the decision. Arguments must match exactly, case
// included, so "installPlugin" followed by a space is refused.
bool CInstallHelperScript::IsAllowed(const InstallHelperCommand& command) {
  if (IsShellExtensionRegistration(command.program, command.arguments)) return true;
  // Both sides of each comparison are expanded to full paths, so a relative spelling is judged by
  // the file it resolves to.
  const std::wstring program = GetFullPathLong(command.program);
  const std::wstring& args = command.arguments;
  if (SamePath(program, GetFullPathLong(ShadowCopyServiceProgram())))
    return args == L"installService" || args == L"uninstallService";
  if (SamePath(program, GetFullPathLong(GetModulePath()))) return args == L"installPlugin" || args == L"uninstallPlugin";
  return false;
}

void CInstallHelperScript::SetPauseForTests(int milliseconds) { g_pauseForTests = milliseconds; }

void CInstallHelperScript::Execute() {
  if (m_commands.empty()) return;
  const std::wstring path = MakeTempFileName(L"installHelper", L"xml");
  Ins().Info(L"Creating install script to: " + path);
  {
    // The agent's own file: an elevated run trusts what it reads from it.
    CUtf8Stream stream(path, L"w+", CUtf8Stream::kOwnerOnly);
    WriteScript(stream, m_commands, true);
    // Closed before the start below, so the elevated instance finds the complete document.
    stream.Close();
  }
  // The quotes keep a path with spaces together as one argument.
  const std::wstring parameters = L"installHelper \"" + path + L"\"";
  Ins().Info(L"Executing: " + GetModulePath() + L" " + parameters);
  // The wait argument (the second true) must stay: the file is deleted right after this call, and
  // without waiting it could vanish before the other instance has read it.
  ShellExecuteProgram(true, GetModulePath(), parameters, true, SW_SHOWNORMAL);
  DeleteOwnerOnlyFile(path);
}

void CInstallHelperScript::Run(const std::wstring& scriptPath) {
  CComScope com;
  Ins().Info(L"Loading: " + scriptPath);
  XMLElement root;
  if (!XMLServices::LoadFromFile(scriptPath, root)) {
    Ins().Info(L"Unable parse xml file: " + scriptPath);
    // The brand's short company name; where the brand names none, the product's name.
    CBrandLoader* brand = Brand();
    std::wstring caption = brand ? brand->GetShortCompanyName(true) : std::wstring();
    if (caption.empty()) caption = ShownProductName(true);
    MessageBoxW(nullptr, L"Unable to execute install commands\n(xml parser error)", caption.c_str(), MB_OK);
    return;
  }
  // Another root name leaves the list as it was, without a message; items of another name or type
  // are skipped one by one.
  if (root.NodeName() == L"commands") {
    for (XMLElement it = root.ChildrenBegin(), end = root.ChildrenEnd(); it != end; it.Next()) {
      if (it.NodeName() != L"item" || it.GetAttribute(L"type") != L"execute") continue;
      InstallHelperCommand command;
      command.program = it.GetChildText(L"program");
      command.arguments = it.GetChildText(L"args");
      // Only the exact text "1" counts as true.
      command.elevate = it.GetChildText(L"elevate") == L"1";
      command.wait = it.GetChildText(L"wait") == L"1";
      m_commands.push_back(command);
    }
  }
  const int pause = g_pauseForTests.load();
  for (const InstallHelperCommand& command : m_commands) {
    // The pause precedes every command, the first and refused ones included: three items take at
    // least three seconds at the standard setting.
    Sleep(pause < 0 ? 1000 : static_cast<DWORD>(pause));
    if (!IsAllowed(command)) {
      Ins().Info(L"Install/Refused: " + command.program + L" " + command.arguments);
      // A refusal skips this item only; the later ones are still tried.
      continue;
    }
    Ins().Info(L"Install/Execute: " + command.program + L" " + command.arguments);
    ShellExecuteProgram(command.elevate, command.program, command.arguments, command.wait, SW_SHOWNORMAL);
  }
}

void RunOfficePluginUninstall() {
  CInstallHelperScript script;
  QueueOfficePluginUninstall(script.Commands());
  script.Execute();
}

void RunOfficePluginInstall() {
  CInstallHelperScript script;
  QueueOfficePluginInstall(script.Commands(), true);
  script.Execute();
}
