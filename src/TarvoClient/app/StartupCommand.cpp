/*
 * Carries out the frame around every startup command and the routines the commands share. Run
 * stores the arguments, clears the thread's last error and calls Execute; RunAsChildOf does the
 * same with a parent's arguments. Failures are recorded as an action and a message in the command
 * object, and ShowError builds its report from these two, so they must be set before it is called.
 * The free functions below relaunch or restart the program, split arguments and keep the URL
 * scheme's registry keys.
 */
#include "app/StartupCommand.h"

#include "Core/Check.h"
#include "Core/ElevatedStart.h"
#include "Core/LogFile.h"
#include "Core/RegistryKey.h"
#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "app/StartupCommandConsole.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/TarvoClientSettings.h"
#include "shellapi.h"
#include "windows.h"

std::wstring OwnExecutable(DWORD size) {
  std::wstring path(size, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), size);
  // The returned length leaves out the terminator, and a cut-off path returns the full size. With
  // a size of 260, a path of 259 characters is kept while one of 260 or more gives an empty
  // string, as does a failed call with its 0.
  path.resize(n < size ? n : 0);
  return path;
}

bool CStartupCommand::RunsUI() {
  Check(false, "FALSE", __LINE__, __FILE__);
  return false;
}

bool CStartupCommand::RunsEngine() {
  Check(false, "FALSE", __LINE__, __FILE__);
  return false;
}

bool CStartupCommand::NeedsElevation() {
  Check(false, "FALSE", __LINE__, __FILE__);
  return false;
}

int CStartupCommand::Run(HINSTANCE hInstance, HINSTANCE hPrevInstance, const std::wstring& commandLine, int cmdShow) {
  m_hInstance = hInstance;
  m_hPrevInstance = hPrevInstance;
  m_CommandLine = commandLine;
  m_CmdShow = cmdShow;
  // An error left over from earlier work would otherwise be reported by the first CheckLastError
  // in Execute.
  SetLastError(0);
  return Execute() ? 0 : -1;
}

bool CStartupCommand::RunAsChildOf(CStartupCommand* pParentCommand) {
  Assert(pParentCommand != nullptr, "pParentCommand != NULL", __LINE__, __FILE__);
  if (!pParentCommand) return false;
  // Set before Run, because ReportError reads it during Execute to decide about the error box. It
  // is not reset afterwards.
  m_HasParent = true;
  return Run(pParentCommand->m_hInstance, pParentCommand->m_hPrevInstance, pParentCommand->m_CommandLine,
             pParentCommand->m_CmdShow) == 0;
}

bool CStartupCommand::CheckLastError(const std::wstring& context, bool forceMessageBox) {
  // Read before anything else can overwrite it. For the same reason callers must come here
  // straight after the Windows call they check; any call between may change the code.
  DWORD code = GetLastError();
  if (code != 0) {
    ReportError(code, context, FormatSystemMessage(code), forceMessageBox);
    // Cleared only after the report, since printing and the message box may set an error of their
    // own that the next check would pick up.
    SetLastError(0);
    return false;
  }
  LogClient("!!!").Info(L"Context=" + context + L", NO ERRORS");
  return true;
}

void CStartupCommand::ReportFailedStep(const CStartupCommand& step, const std::wstring& context) {
  // The step reported its error and cleared the last error: its record is what is left to say.
  if (step.GetLastAction().empty()) {
    CheckLastError(context, true);
    return;
  }
  LogClient("!!!").Info(L"Context=" + context + L", step: " + step.GetLastAction() + L" " + step.GetLastMessage());
  // Taking over the step's record lets ShowError print it, and lets a parent of this command pass
  // it on in turn through its own ReportFailedStep.
  m_LastAction = step.GetLastAction();
  m_LastMessage = step.GetLastMessage();
  ShowError(context, true);
}

void CStartupCommand::ReportError(DWORD code, const std::wstring& context, const std::wstring& message,
                                  bool forceMessageBox) {
  LogClient("!!!").Info(L"Context=" + context + L", code=" + std::to_wstring(code) + L" " + message);
  m_LastMessage = message;
  m_LastAction = context;
  // A top-level command gets the box either way; a step gets it only when forced and otherwise
  // just prints and logs. The report's action line repeats the context here, as both were set from
  // it.
  ShowError(context, !m_HasParent || forceMessageBox);
}

std::wstring CStartupCommand::FormatErrorReport(const std::wstring& context, const std::wstring& action,
                                                const std::wstring& message) {
  return L"An error occured while:\n\n" + context + L"\n\nAction: " + action + L"\nMessage: " + message;
}

void CStartupCommand::ShowError(const std::wstring& context, bool showMessageBox) {
  std::wstring report = FormatErrorReport(context, m_LastAction, m_LastMessage);
  PrintLine(report);
  if (!showMessageBox) return;
  // Owned by no window: the entry has none. Where no prompt is installed (services, consoles) the box
  // answers at once and the printed report stands alone.
  MessageBoxW(nullptr, report.c_str(), ShownProductName(true).c_str(), MB_OK | MB_ICONERROR);
}

bool RelaunchElevated(const std::wstring& parameters, DWORD& exitCode) {
  // A declined or impossible elevation is reported by the entry.
  HANDLE process = nullptr;
  // Preset so that a caller who reads the code after a false result finds a failure and not a
  // stale value.
  exitCode = 1;
  // A start that gives no process handle counts as failed too, as there would be nothing to wait
  // for.
  if (!StartElevated(OwnExecutable(1024), parameters, &process) || !process) return false;
  WaitForSingleObject(process, INFINITE);
  if (!GetExitCodeProcess(process, &exitCode)) exitCode = 1;
  CloseHandle(process);
  return true;
}

void RestartAgent() {
  PrintLine(L"Starting Agent...");
  std::wstring program = OwnExecutable(MAX_PATH);
  ShellExecuteW(nullptr, L"open", program.c_str(), L"-boot", nullptr, SW_SHOW);
}

std::wstring GetAgentServiceName(bool displayName) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return settings ? settings->GetInstanceName(displayName) : std::wstring();
}

// Example: -a "b c" d gives the three words -a, b c and d. Each pass skips blanks, picks the
// delimiter that ends the word and goes on just behind it.
std::vector<std::wstring> SplitArguments(const std::wstring& text) {
  std::vector<std::wstring> words;
  size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && (text[p] == L' ' || text[p] == L'\t')) ++p;
    wchar_t delimiter = L' ';
    // A quote counts only at the start of a word. Inside one it is an ordinary character, so a"b
    // c" gives the words a"b and c".
    if (p < text.size() && text[p] == L'"') {
      delimiter = L'"';
      ++p;
    }
    size_t end = text.find(delimiter, p);
    if (end == std::wstring::npos) {
      // The last word, or a quoted one without its closing quote, takes the rest of the text. One
      // blank at the end adds nothing, since the word before it consumes it; with two, the second
      // is skipped here and an empty word is added.
      words.push_back(text.substr(p));
      p = text.size();
    } else {
      words.push_back(text.substr(p, end - p));
      p = end + 1;
    }
  }
  return words;
}

void RegisterUriProtocol() {
  CBrandLoader* brand = Brand();
  const wchar_t* protocol = brand ? brand->GetString(stringUriProtocolName) : nullptr;
  RegisterUriProtocolFor(protocol ? protocol : L"", OwnExecutable(MAX_PATH));
}

void RegisterUriProtocolFor(const std::wstring& protocol, const std::wstring& appPath) {
  if (protocol.empty()) return;
  // Root numbers of CRegistryKey: 2 current user, 3 local machine.
  static const struct {
    int32_t root;
    const wchar_t* key;
    const wchar_t* name;
    const wchar_t* data;
  } kRows[] = {
      {2, L"Software\\Classes\\%PROTOCOL%", L"", L"URL: %PROTOCOL% Protocol"},
      {2, L"Software\\Classes\\%PROTOCOL%", L"URL Protocol", L""},
      {2, L"Software\\Classes\\%PROTOCOL%\\shell\\open\\command", L"", L"\"%APPPATH%\" -uri \"%1\""},
      {3, L"Software\\Classes\\%PROTOCOL%", L"", L"URL: %PROTOCOL% Protocol"},
      {3, L"Software\\Classes\\%PROTOCOL%", L"URL Protocol", L""},
      {3, L"Software\\Classes\\%PROTOCOL%\\shell\\open\\command", L"", L"\"%APPPATH%\" -uri \"%1\""},
  };
  // For a scheme abc the first key becomes Software\Classes\abc. The %1 in the command rows is no
  // placeholder of this map: it must reach the registry as it stands, because the shell puts the
  // opened address there.
  const CPlaceholderMap placeholders({{L"PROTOCOL", protocol}, {L"APPPATH", appPath}});
  for (const auto& row : kRows) {
    std::wstring key = placeholders.Expand(row.key);
    std::wstring name = placeholders.Expand(row.name);
    std::wstring data = placeholders.Expand(row.data);
    CRegistryKey registryKey(row.root, key, false);
    std::wstring current;
    // Skipped only when the value can be read and is equal; a missing one is written.
    if (registryKey.GetValue(current, name) && current == data) continue;
    // A failed write is logged and the loop goes on, so without the rights for the local machine
    // the current user's rows still take effect.
    if (!registryKey.SetValue(data, name))
      LogClient("Mfr").Info(L"failed to write \"" + data + L"\" to \"" + name + L"\"");
  }
}

void UnregisterUriProtocol() {
  CBrandLoader* brand = Brand();
  const wchar_t* protocol = brand ? brand->GetString(stringUriProtocolName) : nullptr;
  UnregisterUriProtocolFor(protocol ? protocol : L"");
}

void UnregisterUriProtocolFor(const std::wstring& protocol) {
  // An empty name would aim the recursive deletions below at the classes keys themselves instead
  // of at one scheme.
  if (protocol.empty()) return;
  const std::wstring classes = L"SOFTWARE\\Classes\\" + protocol;
  // The classes root is a merged view of the machine's and the user's classes. Both are therefore
  // deleted by name as well, or a copy left in one of them would keep the scheme alive. Each call
  // removes the key with its subkeys, the open command included.
  SHDeleteKeyW(HKEY_CLASSES_ROOT, protocol.c_str());
  SHDeleteKeyW(HKEY_LOCAL_MACHINE, classes.c_str());
  SHDeleteKeyW(HKEY_CURRENT_USER, classes.c_str());
}
