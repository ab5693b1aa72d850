// The shell's restart, the warning before an elevated run, the restart-manager pair and the operations
// that open or show a path.
#include <map>

#include "Core/Check.h"
#include "Core/SystemInfo.h"
#include "config/ClientConfiguration.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "desktop/ShellManager.h"
#include "scoreboard/TarvoScoreboard.h"

namespace {

const wchar_t kWarningMarkup[] =
    L"<StackPanel><TextBlock TextWrapping='Wrap' HorizontalAlignment='Left'><Bold>%msg1%</Bold></TextBlock>"
    L"<TextBlock TextWrapping='Wrap' HorizontalAlignment='Left' Margin='0,8,0,0'><Bold>%msg2%</Bold></TextBlock>"
    L"<TextBlock TextWrapping='Wrap' HorizontalAlignment='Left' Margin='0,8,0,0'><Bold>%msg3%</Bold></TextBlock>"
    L"</StackPanel>";

typedef HRESULT (*UnregisterRestartProc)();
typedef HRESULT (*RegisterRestartProc)(const wchar_t* commandLine, DWORD flags);

// Calls the restart manager's function where the system has it.
template <typename Call>
HRESULT WithKernelFunction(const char* name, Call call) {
  // kernel32 is loaded in every Windows process, so this only adds a reference, which FreeLibrary
  // takes back once the call is done. Looking the function up by name lets a system without it
  // answer E_FAIL.
  HMODULE kernel = LoadLibraryW(L"kernel32.dll");
  if (!kernel) return E_FAIL;
  FARPROC function = GetProcAddress(kernel, name);
  HRESULT result = function ? call(function) : E_FAIL;
  FreeLibrary(kernel);
  return result;
}

}  // namespace

// The bitness of Windows picks both the folder and the tool. The wait has no time limit, so the
// calling thread stands still until the tool ends.
bool RunShellRestartTool() {
  const std::wstring program =
      GetModuleFolder() + (Is64BitWindows() ? L"x64\\Shellbounce64.exe" : L"Win32\\Shellbounce32.exe");
  return ShellExecuteProgram(false, program, L"", true, SW_MINIMIZE);
}

// An elevated process raises no prompt to warn of, and without a scoreboard there is nowhere to
// show the text; both cases end quietly.
void ShowShellIntegrationWarning() {
  if (IsElevated()) return;
  CTarvoScoreboard* board = g_ClientEngineScoreboard();
  if (!board) return;
  // The keys are the names between percent signs in kWarningMarkup, so the two have to change
  // together.
  std::map<std::wstring, std::wstring> placeholders = {
      {L"msg1", GetUIString(L"ui.dialog.shell_warning.msg1", L"")},
      {L"msg2", GetUIString(L"ui.dialog.shell_warning.msg2", L"")},
      {L"msg3", GetUIString(L"ui.dialog.shell_warning.msg3", L"")},
  };
  board->DisplayXamlMessageBox(L"ui.dialog.install.title", kWarningMarkup, placeholders, L"agent_register");
}

HRESULT UnregisterForApplicationRestart() {
  return WithKernelFunction("UnregisterApplicationRestart", [](FARPROC function) {
    return reinterpret_cast<UnregisterRestartProc>(function)();
  });
}

HRESULT RegisterForApplicationRestart() {
  return WithKernelFunction("RegisterApplicationRestart", [](FARPROC function) {
    return reinterpret_cast<RegisterRestartProc>(function)(L"-restart", 0);
  });
}

void OpenPathWithShell(const std::wstring& path, HWND owner) {
  Check(g_IsClient(), "g_IsClient()", __LINE__, __FILE__);
  // ShellExecute returns a number in the guise of a handle; up to 32 it is an error code, which is
  // logged here while the caller learns nothing of it.
  HINSTANCE result = ShellExecuteW(owner, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  ReportShellExecuteError(reinterpret_cast<INT_PTR>(result));
}

void ShowInExplorer(const std::wstring& path) {
  Check(g_IsClient(), "g_IsClient()", __LINE__, __FILE__);
  // The quotes keep a path with spaces or commas in one piece, since Explorer splits its switches
  // at commas.
  const std::wstring parameters = L"/select,\"" + path + L"\"";
  ShellExecuteW(nullptr, L"open", L"explorer.exe", parameters.c_str(), L".", SW_SHOWNORMAL);
}

bool OpenFileForEditing(const std::wstring& file) {
  // The desktop owns the editor: no window of the agent does.
  HINSTANCE result = ShellExecuteW(nullptr, L"edit", file.c_str(), nullptr, L".", SW_SHOWNORMAL);
  return ReportShellExecuteError(reinterpret_cast<INT_PTR>(result));
}
