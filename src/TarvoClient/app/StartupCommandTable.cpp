/*
 * Cuts a command line into its unquoted tokens and picks the command object whose word is among
 * them. Select shortens the line to the part that may hold words, tries each registered word in
 * map order and falls back to the default command. The search for "uri" and the test for a word
 * both run through ForEachToken, so they agree on quoting and separators. The table keeps
 * ownership of its commands: pointers from Select and Find are valid until it is destroyed.
 */
#include "app/StartupCommandTable.h"

#include <functional>

#include "Core/Check.h"
#include "Core/StringUtil.h"
#include "app/Commands.h"
#include "win_process.h"

namespace {

// Calls visit(token, end) for each token outside double quotes, in order, until it answers true; true
// then. Tokens are the unquoted runs of the line's arguments cut at "-" and "/"; end is where the token
// ends in the line. The runs come from the layer's tokenizer, so quoting follows the argument split
// exactly: a quote that belongs to an argument's text (\" or "" inside quotes) never opens or closes
// quoting here either.
bool ForEachToken(const std::wstring& line, const std::function<bool(const std::wstring&, size_t)>& visit) {
  for (const platform::CommandLineToken& argument : platform::TokenizeCommandLine(line, false)) {
    for (const platform::CommandLineRun& run : argument.runs) {
      if (run.quoted) continue;
      size_t start = run.begin;
      for (size_t i = run.begin; i <= run.end; ++i) {
        // The loop goes one step past the run's last character so that the pass at run.end closes
        // the last token; the bound is tested first, so line[i] is not read there. For the run
        // "-service/stop", i = 0 only moves start to 1, i = 8 visits "service" and i = 13 visits
        // "stop". Adjacent separators give no empty token, because i must exceed start.
        if (i < run.end && line[i] != L'-' && line[i] != L'/') continue;
        if (i > start && visit(line.substr(start, i - start), i)) return true;
        start = i + 1;
      }
    }
  }
  return false;
}

// The end of the first token "uri", or npos.
size_t UriWordEnd(const std::wstring& line) {
  size_t at = std::wstring::npos;
  ForEachToken(line, [&](const std::wstring& token, size_t end) {
    if (!EqualsNoCase(token, L"uri")) return false;
    // Answering true ends the walk at the first "uri"; a later one inside the URI's own data must
    // not move the end.
    at = end;
    return true;
  });
  return at;
}

}  // namespace

std::wstring CommandWordPart(const std::wstring& commandLine) {
  size_t end = UriWordEnd(commandLine);
  // For "-uri x/stop" the token ends at 4, so "-uri" is returned and the "stop" in the data cannot
  // select a command.
  return end == std::wstring::npos ? commandLine : commandLine.substr(0, end);
}

std::wstring TextAfterUriWord(const std::wstring& commandLine) {
  size_t end = UriWordEnd(commandLine);
  if (end == std::wstring::npos) return std::wstring();
  // Only blanks and tabs are skipped: "-uri x/stop" gives "x/stop", while a "-" or "/" directly
  // behind the word stays in the text. Nothing but blanks there gives an empty text, as does a
  // line without the word.
  size_t start = commandLine.find_first_not_of(L" \t", end);
  return start == std::wstring::npos ? std::wstring() : commandLine.substr(start);
}

CStartupCommandTable::CStartupCommandTable() {
  m_default.reset(new CStartup_DefaultCommand);
  Register(L"service", new CStartup_ServiceMain);
  Register(L"console", new CStartup_Console);
  Register(L"debugger", new CStartup_Debugger);
  Register(L"serviceAdd", new CStartup_ServiceAdd);
  Register(L"serviceRemove", new CStartup_ServiceRemove);
  Register(L"serviceStart", new CStartup_ServiceStart);
  Register(L"serviceStop", new CStartup_ServiceStop);
  Register(L"fixService", new CStartup_FixServiceCommand);
  Register(L"serviceUpdate", new CStartup_ServiceUpdater);
  Register(L"uninstall", new CStartup_InstallerUninstall);
  Register(L"stop", new CStartup_InstallerStop);
  Register(L"uninstallStart", new CStartup_InstallerUninstallStart);
  Register(L"installHelper", new CStartup_InstallHelper);
  Register(L"installPlugin", new CStartup_InstallOfficePlugin);
  Register(L"uninstallPlugin", new CStartup_UninstallOfficePlugin);
  Register(L"installService", new CStartup_InstallService);
  Register(L"uninstallService", new CStartup_UninstallService);
  Register(L"copyConfig", new CStartup_CreateServiceConfiguration);
  Register(L"delConfig", new CStartup_RemoveServiceConfiguration);
  Register(L"uri", new CStartup_URI);
  Register(L"help", new CStartup_Help);
  Register(L"export", new CStartup_ExportStrings);
  Register(L"crash", new CStartup_CrashUploader);
  Register(L"test", new CStartup_TestCommand);
}

CStartupCommandTable::~CStartupCommandTable() = default;

void CStartupCommandTable::Register(const std::wstring& word, CStartupCommand* command) {
  // Takes ownership. A word registered twice would keep the later command and destroy the earlier
  // one.
  m_commands[word].reset(command);
}

CStartupCommand* CStartupCommandTable::Select(const std::wstring& commandLine) {
  const std::wstring searched = CommandWordPart(commandLine);
  // Map order, not the position in the line, decides between several words: "stop console" selects
  // "console". "uri" sorts last, so another command word in front of it wins.
  for (const auto& [word, command] : m_commands)
    if (ContainsWord(word, searched)) return command.get();
  return m_default.get();
}

bool CStartupCommandTable::ContainsWord(const std::wstring& word, const std::wstring& commandLine) {
  // Callers may pass a whole line, so it is cut here too; Select's line, cut already, comes out
  // unchanged. Whole tokens are compared, so "serviceAdd" does not match "service".
  return ForEachToken(CommandWordPart(commandLine),
                      [&](const std::wstring& token, size_t) { return EqualsNoCase(token, word); });
}

std::vector<std::wstring> CStartupCommandTable::Words() const {
  std::vector<std::wstring> words;
  for (const auto& entry : m_commands) words.push_back(entry.first);
  return words;
}

CStartupCommand* CStartupCommandTable::Find(const std::wstring& word) const {
  if (word.empty()) return m_default.get();
  // Unlike Select, this lookup depends on case: "SERVICE" finds nothing.
  auto it = m_commands.find(word);
  return it == m_commands.end() ? nullptr : it->second.get();
}
