#include "app/ServiceUpdate.h"

#include "Core/FileTools.h"
#include "Core/LongPath.h"
#include "Core/StringUtil.h"
#include "app/Commands.h"
#include "app/StartupCommand.h"
#include "config/TarvoClientSettings.h"
#include "frame/MainFrameUpgrade.h"
#include "shellapi.h"
#include "windows.h"

namespace {

// A file (not a folder) whose own folder is the given one; names such as "..\x" are resolved first.
bool IsFileDirectlyIn(const std::wstring& path, const std::wstring& folder) {
  const std::wstring full = GetFullPathLong(path);
  const std::wstring base = GetFullPathLong(folder);
  if (full.empty() || base.empty() || !EqualsNoCase(GetParentFolder(full), base)) return false;
  const DWORD attributes = GetFileAttributesW(full.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsMsiexec(const std::wstring& program) { return EqualsNoCase(program, L"msiexec") || EqualsNoCase(program, L"msiexec.exe"); }

// The argument vector of the process, the program first.
std::vector<std::wstring> ProcessArguments() {
  std::vector<std::wstring> words;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return words;
  for (int i = 0; i < count; ++i) words.emplace_back(argv[i]);
  LocalFree(argv);
  return words;
}

}  // namespace

bool CheckInstallerStart(const std::wstring& program, const std::vector<std::wstring>& arguments,
                         const std::wstring& folder, std::wstring& reason) {
  if (folder.empty()) {
    reason = L"there is no installer folder";
    return false;
  }
  if (!IsMsiexec(program)) {
    if (IsFileDirectlyIn(program, folder)) return true;
    reason = L"the installer is not a file of " + folder + L": " + program;
    return false;
  }
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (!EqualsNoCase(arguments[i], L"/i")) continue;
    if (IsFileDirectlyIn(arguments[i + 1], folder)) return true;
    reason = L"the package is not a file of " + folder + L": " + arguments[i + 1];
    return false;
  }
  reason = L"msiexec is given no package (/i)";
  return false;
}

std::wstring JoinCommandArguments(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const std::wstring& argument : arguments) {
    if (!line.empty()) line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += argument;
      continue;
    }
    // Backslashes are literal except before a quote: there (and before the closing quote) each is
    // doubled, and the quote itself escaped.
    line += L'"';
    size_t slashes = 0;
    for (wchar_t c : argument) {
      if (c == L'\\') {
        ++slashes;
        continue;
      }
      line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
      slashes = 0;
      if (c == L'"') {
        line += L'"';
        continue;
      }
      line += c;
    }
    line.append(slashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

// The service is stopped (its result does not matter: it may not be installed), then the installer
// named after the command word starts with full rights and is not waited for. An installer outside
// the agent's installer folder is refused: a command line could otherwise start any program elevated.
bool CStartup_ServiceUpdater::Execute() {
  CStartup_ServiceStop stop;
  stop.RunAsChildOf(this);
  const std::vector<std::wstring> argv = ProcessArguments();
  if (argv.size() <= 2) return true;
  const std::wstring& program = argv[2];
  const std::vector<std::wstring> arguments(argv.begin() + 3, argv.end());
  std::wstring reason;
  if (!CheckInstallerStart(program, arguments, InstallerFolder(), reason)) {
    ReportCommandFailure(L"Installer refused: " + reason);
    return true;
  }
  RunProgram(true, program, JoinCommandArguments(arguments));
  return true;
}
