// Command lines taken apart and put together by the Windows rules, and child processes: program lookup
// with the ".exe" fallback, exit codes of normal ends, faults and TerminateProcess, waitable handles.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ProcessesInternal.h"
#include "Sandbox.h"
#include "StringsInternal.h"
#include "shlwapi.h"
#include "dbghelp.h"
#include "platform_settings.h"
#include "windows.h"

namespace {

using Args = std::vector<std::wstring>;

// One argument of a tokenized line: its text, and its runs as they stand in the line with the quoted
// ones in <>.
struct Argument {
  std::wstring text;
  // Each run is the raw text of the line, so escapes stay visible while the quotes that open and
  // close a run appear only as < and >: d"e f"g h yields d<e f>g for its first argument.
  std::wstring runs;
};

// The expected list counts the program as its first argument, and a line of blanks alone has an
// empty list.
struct TokenCase {
  std::wstring line;
  bool program;  // the line starts with the program, as CommandLineToArgvW reads it
  std::vector<Argument> arguments;
};

// Run offsets count from the start of the whole line, not of the token. A quoted run may be empty
// and still shows, as a<>b for a""b, which the argument's text (ab) could not reveal.
std::wstring RunsOf(const std::wstring& line, const platform::CommandLineToken& token) {
  std::wstring shown;
  for (const platform::CommandLineRun& run : token.runs) {
    std::wstring part = line.substr(run.begin, run.end - run.begin);
    shown += run.quoted ? L"<" + part + L">" : part;
  }
  return shown;
}

// The one table of the quoting rules: CommandLineToArgvW (program rule first) and the command-word
// search of the start-up table (the line after the program) read lines through this tokenizer.
TEST(CommandLine, TokenizerFollowsTheWindowsRules) {
  // Backslashes matter only in front of a quote. Three before one make a backslash and a literal
  // quote, so a\\\"b reads as a\"b; four make two backslashes and the quote then opens a run, so
  // a\\\\"b c" reads as a\\b c; with no quote behind them all three in a\\\b stay. Inside quotes a
  // doubled quote is one literal quote and the run goes on ("a""b" is a"b), while outside it opens
  // and closes an empty run. A quote left open runs to the end of the line.
  const TokenCase cases[] = {
      {L"prog \"a b c\" d e", true, {{L"prog", L"prog"}, {L"a b c", L"<a b c>"}, {L"d", L"d"}, {L"e", L"e"}}},
      {L"prog \"ab\\\"c\" \"\\\\\" d", true,
       {{L"prog", L"prog"}, {L"ab\"c", L"<ab\\\"c>"}, {L"\\", L"<\\\\>"}, {L"d", L"d"}}},
      {L"prog a\\\\\\b d\"e f\"g h", true,
       {{L"prog", L"prog"}, {L"a\\\\\\b", L"a\\\\\\b"}, {L"de fg", L"d<e f>g"}, {L"h", L"h"}}},
      {L"prog a\\\\\\\"b c d", true, {{L"prog", L"prog"}, {L"a\\\"b", L"a\\\\\\\"b"}, {L"c", L"c"}, {L"d", L"d"}}},
      {L"prog a\\\\\\\\\"b c\" d e", true,
       {{L"prog", L"prog"}, {L"a\\\\b c", L"a\\\\\\\\<b c>"}, {L"d", L"d"}, {L"e", L"e"}}},
      {L"prog \"a\"\"b\"", true, {{L"prog", L"prog"}, {L"a\"b", L"<a\"\"b>"}}},
      {L"prog \t x  \"\"  y ", true, {{L"prog", L"prog"}, {L"x", L"x"}, {L"", L"<>"}, {L"y", L"y"}}},
      {L"uri \"x://a/stop\"", true, {{L"uri", L"uri"}, {L"x://a/stop", L"<x://a/stop>"}}},
      // The program ends at a blank unless quoted, and keeps its backslashes and quotes.
      {L"C:\\Program Files\\a.exe -q", true,
       {{L"C:\\Program", L"C:\\Program"}, {L"Files\\a.exe", L"Files\\a.exe"}, {L"-q", L"-q"}}},
      {L"\"C:\\Program Files\\a.exe\" -q", true,
       {{L"C:\\Program Files\\a.exe", L"<C:\\Program Files\\a.exe>"}, {L"-q", L"-q"}}},
      {L"\"C:\\dir\\\\\" a", true, {{L"C:\\dir\\\\", L"<C:\\dir\\\\>"}, {L"a", L"a"}}},
      {L"prog\"x y", true, {{L"prog\"x", L"prog\"x"}, {L"y", L"y"}}},
      {L"   ", true, {}},
      // The line after the program, as WinMain gets it.
      {L"", false, {}},
      {L"prog x", false, {{L"prog", L"prog"}, {L"x", L"x"}}},
      {L"-uri \"x://a\" serviceAdd \"\"", false,
       {{L"-uri", L"-uri"}, {L"x://a", L"<x://a>"}, {L"serviceAdd", L"serviceAdd"}, {L"", L"<>"}}},
      {L"\"a\\\" serviceAdd\"", false, {{L"a\" serviceAdd", L"<a\\\" serviceAdd>"}}},
      {L"a\"\"b", false, {{L"ab", L"a<>b"}}},
      {L"x\tservice", false, {{L"x", L"x"}, {L"service", L"service"}}},
      {L"\"open to the end", false, {{L"open to the end", L"<open to the end>"}}},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.line.data(), c.line.size()));
    std::vector<platform::CommandLineToken> tokens = platform::TokenizeCommandLine(c.line, c.program);
    // Fatal on purpose, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(tokens.size(), c.arguments.size());
    std::wstring between = c.line;  // the line with every argument blanked out: blanks are left
    for (size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ(tokens[i].text, c.arguments[i].text) << i;
      EXPECT_EQ(RunsOf(c.line, tokens[i]), c.arguments[i].runs) << i;
      // These two checks must stay fatal and ahead of the blanking loop, since they keep its
      // writes to between[k] inside the string.
      ASSERT_LE(tokens[i].begin, tokens[i].end);
      ASSERT_LE(tokens[i].end, c.line.size());
      if (i > 0) {
        // Strictly less, because at least one blank has to stand between neighbouring arguments.
        EXPECT_LT(tokens[i - 1].end, tokens[i].begin) << i;
      }
      for (size_t k = tokens[i].begin; k < tokens[i].end; ++k) between[k] = L'#';
    }
    // Anything but a blank left over here would be a character that no token covers. It also shows
    // that a token's range takes in its quotes, although its runs leave them out.
    EXPECT_EQ(between.find_first_not_of(L" \t#"), std::wstring::npos);
    // SplitCommandLine is held only against the rows read with the program rule, and must give the
    // same texts as the tokenizer, program included.
    if (c.program) {
      Args texts;
      for (const Argument& a : c.arguments) texts.push_back(a.text);
      EXPECT_EQ(platform::SplitCommandLine(c.line), texts);
    }
  }
}

struct LineCase {
  std::wstring line;
  Args args;
};

TEST(CommandLine, BuildsBareWordsAndQuotesTheRestSoTheSplitGivesThemBack) {
  const LineCase cases[] = {
      {L"agent -serviceStart /s a_b Z9", {L"agent", L"-serviceStart", L"/s", L"a_b", L"Z9"}},
      {L"agent uri \"x://a/stop\"", {L"agent", L"uri", L"x://a/stop"}},
      {L"agent \"a b\" \"\"", {L"agent", L"a b", L""}},
      {L"agent \"C:\\dir\\\\\" \"a\\\"b\" \"a\\\\\\\"b\"", {L"agent", L"C:\\dir\\", L"a\"b", L"a\\\"b"}},
      {L"agent \"a.txt\" \"-x=1\" \"\xE9t\xE9\"", {L"agent", L"a.txt", L"-x=1", L"\xE9t\xE9"}},
  };
  for (const auto& c : cases) {
    std::wstring line = platform::BuildCommandLine(c.args);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(platform::SplitCommandLine(line), c.args);
  }
}

TEST(CommandLine, PathGetArgsGivesTheTextAfterTheFirstBlankOutsideQuotes) {
  // Only one blank is skipped after the program, so two blanks in "a  b" leave the second at the
  // front of the result.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"a b c", L"b c"}, {L"\"C:\\Program Files\\a.exe\" -q x", L"-q x"}, {L"a  b", L" b"},
      {L"prog", L""},     {L"\"a b\"", L""},                                 {L"", L""},
  };
  for (const auto& [line, args] : cases) EXPECT_STREQ(PathGetArgsW(line), args);
  const wchar_t* alone = L"prog";
  // Compares addresses, not text: the result points into the caller's string, here at its
  // terminator after four characters.
  EXPECT_EQ(PathGetArgsW(alone), alone + 4) << "the terminating null of the text itself";
  EXPECT_EQ(PathGetArgsW(nullptr), nullptr);
}

TEST(CommandLine, ArgvBlockIsOneAllocationAndAnEmptyLineGivesTheExecutable) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(L"prog \"a b\" c", &count);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(argv[1], L"a b");
  EXPECT_STREQ(argv[2], L"c");
  // The array has one entry more than count, a null that ends it.
  EXPECT_EQ(argv[3], nullptr);
  // The strings live in the same block as the pointer array, so this one call frees them too and
  // no argv[i] may be used afterwards.
  LocalFree(argv);

  argv = CommandLineToArgvW(L"", &count);
  ASSERT_NE(argv, nullptr);
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(argv[0], module);
  LocalFree(argv);

  EXPECT_EQ(CommandLineToArgvW(nullptr, &count), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CommandLine, OwnLineIsRebuiltFromArgv) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Args expected;
  // Every argument in this file ends with a NUL, the last one too, so find always hits. For
  // "ab\0c\0" end is 2, then 4, and start reaches 5, the size, which stops the loop. An empty
  // argument gives end equal to start and is kept as an empty word.
  for (size_t start = 0; start < raw.size();) {
    size_t end = raw.find('\0', start);
    expected.push_back(platform::Utf8ToWide(raw.data() + start, end - start));
    start = end + 1;
  }
  std::wstring line = GetCommandLineW();
  EXPECT_EQ(platform::SplitCommandLine(line), expected);
  // The wstring on the right makes this a comparison of text. It holds because the rebuilt line
  // puts a single blank after the program.
  EXPECT_EQ(PathGetArgsW(line.c_str()), platform::BuildCommandLine(Args(expected.begin() + 1, expected.end())));
  // Two pointers are compared here, so a fresh buffer per call would fail even with equal text.
  EXPECT_EQ(GetCommandLineW(), GetCommandLineW()) << "one text for the process's life";
}

// Checks around each test that it closes as many handles as it opens. A test that stops early at a
// failed ASSERT may skip its CloseHandle calls and then report a second failure from TearDown.
class Processes : public tarvo::test::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    platform::ReloadSettings();
    // Counted last, so that handles opened by the set-up steps above belong to the baseline.
    m_handles = platform::test::OpenHandleCount();
  }
  void TearDown() override {
    // Compared before the base class tears down, so that nothing it closes can alter the count.
    EXPECT_EQ(platform::test::OpenHandleCount(), m_handles) << "every handle was closed";
    SandboxTest::TearDown();
  }
  // Starts the line and returns its process handle (the thread handle is closed at once).
  static HANDLE Start(const std::wstring& line, const wchar_t* application = nullptr) {
    // CreateProcessW takes a writable command line, hence the copy of the const text.
    std::wstring buffer = line;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(application, buffer.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &si, &pi)) {
      // Nothing is left to close on this path, and callers read the reason from GetLastError.
      return nullptr;
    }
    EXPECT_NE(pi.dwProcessId, 0u);
    CloseHandle(pi.hThread);
    return pi.hProcess;
  }
  // Waits up to 20 seconds, so a hung child fails the test instead of blocking it. The handle
  // stays open and remains the caller's to close.
  static DWORD ExitCodeAfterEnd(HANDLE process) {
    EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    // A start value that no test expects, so a failed query cannot pass for exit code 0.
    DWORD code = 0xDEAD;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    return code;
  }
  // An executable script under C: that writes its arguments, one per line, to <relative>.args.
  void WriteRecorder(const std::string& relative) {
    // "$0" is the path the script was started by, so the record lands beside it. An empty argument
    // still writes its own empty line.
    WriteFileBytes(relative, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n");
    chmod(Posix(relative).c_str(), 0755);
  }

 private:
  size_t m_handles = 0;
};

TEST_F(Processes, ExitCodesOfNormalEndsFaultsAndTermination) {
  struct Case {
    std::wstring line;
    DWORD code;
  };
  // The last two rows have the shell signal itself ($$ is its own process id), which shows how an
  // end by signal maps to a Windows code.
  const Case cases[] = {
      {L"sh -c \"exit 0\"", 0},
      {L"sh -c \"exit 3\"", 3},
      {L"sh -c \"exit 255\"", 255},
      {L"sh -c \"kill -SEGV $$\"", EXCEPTION_ACCESS_VIOLATION},
      {L"sh -c \"kill -TERM $$\"", STATUS_CONTROL_C_EXIT},
  };
  for (const auto& c : cases) {
    HANDLE process = Start(c.line);
    ASSERT_NE(process, nullptr) << GetLastError();
    EXPECT_EQ(ExitCodeAfterEnd(process), c.code) << std::string(c.line.begin(), c.line.end());
    CloseHandle(process);
  }

  HANDLE sleeper = Start(L"sleep 60");
  ASSERT_NE(sleeper, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(sleeper, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // A zero timeout only polls, so this returns at once while the child runs.
  EXPECT_EQ(WaitForSingleObject(sleeper, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateProcess(sleeper, 7));
  EXPECT_EQ(ExitCodeAfterEnd(sleeper), 7u);
  EXPECT_FALSE(TerminateProcess(sleeper, 8)) << "it has ended";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(sleeper);
}

TEST_F(Processes, ArgumentsReachTheChildAsWords) {
  WriteRecorder("tools\\rec");
  // With the C++ escapes removed, the third word is x\"y, whose escaped quote is literal and opens
  // no run, and the last is an empty pair of quotes.
  HANDLE process = Start(L"C:\\tools\\rec \"a b\" x\\\"y \"uri://h/p?q=1\" \"\"");
  ASSERT_NE(process, nullptr) << GetLastError();
  EXPECT_EQ(ExitCodeAfterEnd(process), 0u);
  CloseHandle(process);
  // The final empty argument accounts for the second newline at the end.
  EXPECT_EQ(ReadFileBytes("tools\\rec.args"), "a b\nx\"y\nuri://h/p?q=1\n\n");
}

TEST_F(Processes, ProgramLookupWithTheExeFallback) {
  WriteRecorder("tools\\rec");
  WriteRecorder("Windows\\System32\\regsvr32");
  struct Case {
    const wchar_t* application;
    std::wstring line;
    DWORD error;  // 0: starts
  };
  // No file named rec.exe or regsvr32.exe is created, so those rows start only through the
  // fallback. The second row differs from the file in case alone, and in the third the application
  // decides what runs while the line's first word does not. A missing file and a missing folder
  // give different errors.
  const Case cases[] = {
      {nullptr, L"C:\\tools\\rec.exe one", 0},
      {nullptr, L"C:\\TOOLS\\Rec one", 0},
      {L"C:\\tools\\rec.exe", L"whatever one", 0},
      {nullptr, L"regsvr32.exe /s one", 0},
      {nullptr, L"C:\\tools\\missing.exe", ERROR_FILE_NOT_FOUND},
      {nullptr, L"C:\\nofolder\\rec.exe", ERROR_PATH_NOT_FOUND},
      {nullptr, L"no-such-program-here.exe", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    HANDLE process = Start(c.line, c.application);
    if (c.error) {
      EXPECT_EQ(process, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_NE(process, nullptr) << GetLastError();
    EXPECT_EQ(ExitCodeAfterEnd(process), 0u);
    CloseHandle(process);
  }
  EXPECT_EQ(ReadFileBytes("Windows\\System32\\regsvr32.args"), "/s\none\n");

  EXPECT_EQ(Start(L"  "), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // This file exists but is not executable, so the error is access denied and not file not found.
  WriteFileBytes("tools\\plain.txt", "not a program");
  EXPECT_EQ(Start(L"C:\\tools\\plain.txt"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Processes, WaitsSeeTheEndAmongOtherObjects) {
  HANDLE sleeper = Start(L"sleep 60");
  HANDLE quick = Start(L"sh -c \"exit 5\"");
  ASSERT_NE(sleeper, nullptr);
  ASSERT_NE(quick, nullptr);
  HANDLE both[2] = {sleeper, quick};
  // The sleeper is still running, so only index 1 can end the wait.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20000), WAIT_OBJECT_0 + 1);
  // The ended process stays signalled and the sleeper does not, so a wait for both runs into its
  // 50 ms limit. Once the sleeper is terminated the same wait succeeds.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 50), WAIT_TIMEOUT);
  TerminateProcess(sleeper, 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20000), WAIT_OBJECT_0);
  CloseHandle(sleeper);
  CloseHandle(quick);
}

TEST_F(Processes, OpenProcessOnAChildAndOnAnotherProcess) {
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A handle opened by id on a child shares its end and its exit code.
  PROCESS_INFORMATION pi{};
  std::wstring line = L"sleep 60";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // Called directly and not through Start, because the test needs the process id and the thread
  // handle, which Start does not hand back.
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  HANDLE byId = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pi.dwProcessId);
  ASSERT_NE(byId, nullptr);
  EXPECT_TRUE(TerminateProcess(byId, 12));
  EXPECT_EQ(ExitCodeAfterEnd(pi.hProcess), 12u);
  EXPECT_EQ(ExitCodeAfterEnd(pi.hThread), 12u) << "the thread handle signals with the process";
  for (HANDLE h : {byId, pi.hProcess, pi.hThread}) CloseHandle(h);

  // A process that is not a child: a sleep left behind by a shell that has ended.
  HANDLE shell = Start(L"sh -c \"sleep 60 >/dev/null 2>&1 & echo $! > \\\"$0\\\"\" " +
                       platform::Utf8ToWide(Posix("orphan.pid").data(), Posix("orphan.pid").size()));
  ASSERT_NE(shell, nullptr);
  // The shell must have ended before going on: by then the pid file is written and the sleep has
  // lost its parent.
  EXPECT_EQ(ExitCodeAfterEnd(shell), 0u);
  CloseHandle(shell);
  // The path given after the script becomes its $0, which is where the shell wrote the id of the
  // background sleep. stoul stops at the newline that echo added.
  DWORD pid = static_cast<DWORD>(std::stoul(ReadFileBytes("orphan.pid")));
  HANDLE other = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
  ASSERT_NE(other, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(other, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateProcess(other, 9));
  // The system reports an exit status only to a parent, so for this process the 9 has to come from
  // the TerminateProcess call itself.
  EXPECT_EQ(ExitCodeAfterEnd(other), 9u);
  CloseHandle(other);
}

}  // namespace
