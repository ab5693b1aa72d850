// The built program, run as a child process inside the test's sandbox: a copy of it lies on drive C:
// (it writes beside itself and relaunches itself by its Windows path), the child gets the sandbox's
// environment, its own session (so it has no terminal to open as its console) and standard input from
// /dev/null.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Core/RegistryKey.h"
#include "Core/StringUtil.h"
#include "Sandbox.h"
#include "app/InstallHelperScript.h"
#include "WaitUntil.h"
#include "platform_settings.h"
#include "win_version.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int exitCode = -1;
  std::string output;
};

class HarrowmereProgram : public tarvo::test::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    // A folder name with a blank and a dot: the program path is quoted on the rebuilt command line.
    fs::create_directories(Posix("Program Files/bin.1"));
    m_program = Posix("Program Files/bin.1/Harrowmere");
    fs::copy_file(HARROWMERE_PATH, m_program);
  }

  // Runs the copy with the arguments; extra is added to (or replaces in) the environment; the child starts
  // in the folder given (POSIX path), else in the test's.
  RunResult Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {},
                const std::string& folder = "") {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      size_t eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : extra) env[name] = value;
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = {m_program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out[2];
    RunResult result;
    if (pipe(out) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, m_program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      return result;
    }
    // An agent runs until it is told to end: once its log shows the line it is asked to (SIGTERM), and
    // ended outright when the line never comes.
    std::atomic<bool> finished{false};
    std::thread ender;
    if (!m_endOnLog.empty()) {
      ender = std::thread([this, pid, &finished] {
        for (int i = 0; i < 1200 && !finished; ++i) {
          if (CountLogLines(m_endOnLog) > 0) {
            kill(pid, SIGTERM);
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!finished) kill(pid, SIGKILL);
      });
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    // The agent is reaped only once the ender is done with it: until then its number stays its own
    // (an ended child keeps it until reaped), so a late signal cannot reach another process.
    siginfo_t ended{};
    waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT);
    finished = true;
    if (ender.joinable()) ender.join();
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (result.exitCode > 128) AppendCrashReports(result.output);
    return result;
  }

  // A run that ended by a signal (its crash filter ends it with 128 + the signal's number) leaves its
  // crash report in the sandbox, which goes with the test: the report's text joins the run's output so
  // that a failure shows where the program stopped.
  void AppendCrashReports(std::string& output) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Box().Root(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path().extension() != ".dmp") continue;
      output += "\n--- crash report " + it->path().string() + ":\n" + ReadText(it->path().string());
    }
  }

  // The agent's log files in the sandbox (wherever the configuration folder put them). A process of an
  // earlier run (an uploader, a hand-over) may still remove its files during the walk: a walk that
  // meets a vanished entry starts again.
  std::vector<fs::path> AgentLogFiles() {
    for (int attempt = 0;; ++attempt) {
      std::vector<fs::path> found;
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(Box().Root(), ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->path().filename() == "TarvoClient.log") found.push_back(it->path());
      }
      if (!ec || attempt == 10) return found;
    }
  }
  // The lines of the agent's log, without CR LF.
  std::vector<std::string> AgentLog() {
    std::vector<std::string> lines;
    for (const fs::path& file : AgentLogFiles()) {
      std::ifstream in(file, std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
      }
    }
    return lines;
  }
  size_t CountLogLines(const std::string& text) {
    size_t n = 0;
    for (const auto& line : AgentLog())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

  // A shell script on C: that records its arguments, one a line, then runs what else it is given.
  std::string WriteElevator(const std::string& record, const std::string& then) {
    std::string path = Posix("Program Files/bin.1/elevator.sh");
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record << "'\n" << then << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  std::string ReadText(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string m_program;
  // With a text, Run ends the agent once a log line holds it.
  std::string m_endOnLog;
};

TEST_F(HarrowmereProgram, HelpPrintsTheOptionsAndThePrompt) {
  RunResult run = Run({"help"});
  EXPECT_EQ(run.exitCode, 0);
  const std::string expected =
      "command line options:\n"
      "\t-serviceRemove     -- removes agent from service manager [elevated]\n"
      "\t-serviceStart      -- start agent as service [elevated]\n"
      "\t-serviceStop       -- stop agent as service [elevated]\n"
      "\t-delConfig         -- delete service registry configuration\n"
      "\t-stop              -- [intstaller only] Stops agent\n"
      "\t-uninstall         -- [installer only] removes agent private files and registry\n"
      "\t-uri [cmd]         -- execute uri commmand\n"
      "\n\n--- press [Enter] to close ---\n";
  EXPECT_EQ(run.output, expected);
}

TEST_F(HarrowmereProgram, ExportWritesTheBuiltInTextsBesideTheProgram) {
  RunResult run = Run({"-export"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::string text = ReadText(Posix("Program Files/bin.1/english.strings"));
  EXPECT_NE(text.find("type:strings"), std::string::npos);
  // The header, the count of the lines that follow it, then the values.
  EXPECT_NE(text.find(";encoding: utf-8\r\n;\r\n;lines: "), std::string::npos) << text.substr(0, 300);
  EXPECT_NE(text.find("\r\nFileVersion=1\r\n"), std::string::npos) << text.substr(0, 300);
  EXPECT_NE(text.find("\ncommon.ok="), std::string::npos) << text.substr(0, 300);
  EXPECT_EQ(CountLogLines("!!! exporting strings"), 1u);
}

TEST_F(HarrowmereProgram, ExportWritesTheBuiltInTextsNotTheDefaultLanguageFile) {
  // The refinement every start-up merges over the built-in texts.
  WriteFileBytes("Program Files\\bin.1\\lang\\refine.strings",
                 ";\r\n;type:strings\r\n;encoding: utf-8\r\n;\r\nconfig.lang=default\r\ncommon.ok=Okay\r\n");
  RunResult run = Run({"export"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::string text = ReadText(Posix("Program Files/bin.1/english.strings"));
  EXPECT_NE(text.find("\ncommon.ok=OK\r\n"), std::string::npos);
  EXPECT_EQ(text.find("Okay"), std::string::npos);
  EXPECT_EQ(text.find("config.lang=default"), std::string::npos);
}

// A command that does not do its work says so on the console and ends with 1: an export that cannot
// write its file (a folder holds the name of its temporary file; the tests run as root, whom a
// read-only folder would not stop), a service start or stop with no service to start or stop.
TEST_F(HarrowmereProgram, FailingCommandsSaySoAndEndWithOne) {
  fs::create_directories(Posix("Program Files/bin.1/english.strings.tmp/kept"));
  RunResult run = Run({"export"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("The texts could not be written to C:\\Program Files\\bin.1\\english.strings\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("\\\\"), std::string::npos) << "no doubled backslash: " << run.output;
  EXPECT_FALSE(fs::exists(Posix("Program Files/bin.1/english.strings")));

  const std::map<std::string, std::string> elevated = {{"TARVO_ELEVATED", "1"}};
  const RunResult started = Run({"serviceStart"}, elevated);
  EXPECT_EQ(started.exitCode, 1) << started.output;
  EXPECT_NE(started.output.find(" was not started"), std::string::npos) << started.output;
  EXPECT_EQ(started.output.find("started: "), std::string::npos) << started.output;

  run = Run({"serviceStop"}, elevated);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find(" is not running"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(" OK"), std::string::npos) << run.output;
  // Each printed line stands on its own: the failure is not glued to the command's line before it.
  for (const char* failure : {" was not started", " is not running"}) {
    const std::string& output = failure[1] == 'w' ? started.output : run.output;
    const size_t at = output.find(failure);
    ASSERT_NE(at, std::string::npos) << output;
    const size_t lineStart = output.rfind('\n', at);
    const std::string line = output.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                           output.find('\n', at) - (lineStart == std::string::npos ? 0 : lineStart + 1));
    EXPECT_EQ(line.find("executing service"), std::string::npos) << line;
  }
}

// "installHelper" runs the script named by the first of its words that names an existing file (the
// words after it are not looked at); without one it runs nothing.
TEST_F(HarrowmereProgram, InstallHelperRunsTheFirstExistingScriptOfItsWords) {
  const std::string record = Posix("umbrahost.txt");
  const std::string service = Posix("Program Files/bin.1/vss.x64/Umbrahost.x64.exe");
  fs::create_directories(fs::path(service).parent_path());
  std::ofstream(service) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record << "'\n";
  fs::permissions(service, fs::perms::owner_all);
  auto script = [&](const std::string& name, const std::wstring& arguments) {
    InstallHelperCommands commands;
    commands.push_back({L"C:\\Program Files\\bin.1\\vss.x64\\Umbrahost.x64.exe", arguments, true, true});
    std::ofstream(Posix(name)) << CInstallHelperScript::ScriptText(commands);
    return "C:\\" + name;
  };
  const std::string first = script("first.xml", L"uninstallService");
  const std::string second = script("second.xml", L"installService");
  const std::map<std::string, std::string> elevated = {{"TARVO_ELEVATED", "1"}};
  RunResult run = Run({"installHelper", "C:\\missing.xml", first, second, "elevated"}, elevated);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadText(record), "uninstallService\n") << "the first script only";
  EXPECT_EQ(CountLogLines("INS Using command file: " + first), 1u);

  run = Run({"installHelper", "C:\\missing.xml", "elevated"}, elevated);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(CountLogLines("INS No Command File!"), 1u);
  EXPECT_EQ(ReadText(record), "uninstallService\n");
}

// "serviceUpdate" starts an installer of the agent's "MSI" folder with full rights, its arguments
// reaching it unchanged; any other program named on the command line is refused.
TEST_F(HarrowmereProgram, ServiceUpdateStartsOnlyAnInstallerOfTheMsiFolderWithItsArgumentsIntact) {
  const std::map<std::string, std::string> elevated = {{"TARVO_ELEVATED", "1"}};
  // With the command word alone only the stop of the service is tried.
  RunResult alone = Run({"-serviceUpdate"}, elevated);
  EXPECT_EQ(alone.exitCode, 0) << alone.output;
  std::string folder;
  for (const fs::path& file : AgentLogFiles()) folder = file.parent_path().string();
  ASSERT_FALSE(folder.empty());
  // The installer stands in as a script that records its arguments, one a line (renamed into place,
  // so the record is whole once it is there: the command does not wait for the installer).
  const std::string record = Posix("installer.txt");
  fs::create_directories(folder + "/MSI");
  const std::string script = folder + "/MSI/setup 2.exe";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record << ".new'\nmv '" << record << ".new' '"
                        << record << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::string installer = "C:\\" + script.substr(Box().DriveC().size() + 1);
  for (char& c : installer)
    if (c == '/') c = '\\';

  const std::map<std::string, std::string> env = elevated;
  RunResult run = Run({"-serviceUpdate", installer, "/q", "a b", "x\"y", "C:\\dir\\", ""}, env);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  tarvo::test::WaitUntil([&] { return fs::exists(record); }, std::chrono::seconds(30), "the installer's record " + record);
  EXPECT_EQ(ReadText(record), "/q\na b\nx\"y\nC:\\dir\\\n\n") << run.output;

  struct Refused {
    std::vector<std::string> args;
    const char* why;
  } refused[] = {
      {{"-serviceUpdate", "/bin/sh", "-c", "id"}, "a program outside the folder"},
      {{"-serviceUpdate", installer + "\\..\\..\\TarvoClient.log"}, "a way out of the folder"},
      {{"-serviceUpdate", "msiexec", "/i", "C:\\other.msi"}, "a package outside the folder"},
      {{"-serviceUpdate", "msiexec", "/x", installer}, "msiexec without /i"},
  };
  for (const Refused& c : refused) {
    fs::remove(record);
    RunResult no = Run(c.args, env);
    EXPECT_EQ(no.exitCode, 1) << c.why << ": " << no.output;
    EXPECT_NE(no.output.find("Installer refused: "), std::string::npos) << c.why << ": " << no.output;
    EXPECT_FALSE(fs::exists(record)) << c.why << ": nothing was started";
  }
}

// The service role in the console, its log echoed there: standard input ends at once, which the console
// reads as the terminate key, so the agent starts, prompts, and exits in order. The machine's
// configuration names no "$MyFiles": the service role has no folder, so no log file either (not one at
// the root of the drive or of the folder it started in).
TEST_F(HarrowmereProgram, TheDebuggerRunsTheServiceRoleInTheConsoleUntilItsTerminateKey) {
  fs::create_directories(Posix("work"));
  RunResult run = Run({"-Debugger"}, {}, Posix("work"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (const char* name : {"TarvoService.log", "TarvoClient.log", "work/TarvoService.log"})
    EXPECT_FALSE(fs::exists(Posix(name))) << name;
  const size_t enabled = run.output.find("*** ENGINE ENABLED *** ");
  const size_t prompt = run.output.find("Press Alt-F4 to terminate agent.");
  const size_t done = run.output.find("*** Shutdown Completed ***");
  ASSERT_NE(enabled, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("*** UI ENABLED ***"), std::string::npos);
  ASSERT_NE(prompt, std::string::npos) << run.output;
  ASSERT_NE(done, std::string::npos) << run.output;
  EXPECT_LT(enabled, prompt);
  EXPECT_LT(prompt, done);
}

// A damaged registry database: the layer and the agent say so, the agent role does not run on without
// its configuration, and the process ends with 1.
// A damaged registry database with its verified copy beside it: the copy takes its place and the start
// says so. Without a copy the configuration cannot be read: said, and the start ends with one.
TEST_F(HarrowmereProgram, ADamagedRegistryDatabaseIsSaidAndEndsWithOne) {
  ASSERT_EQ(Run({"-debugger"}).exitCode, 0);
  const auto damage = [&](bool keepCopy) {
    size_t damaged = 0;
    std::vector<fs::path> databases;
    // With a copy kept, only the databases that have one: a database the first run opened but never
    // wrote (the user's, when no thread of that short run reached it in time) has none to restore.
    for (const auto& entry : fs::recursive_directory_iterator(Box().Root()))
      if (entry.path().filename() == "registry.db" && (!keepCopy || fs::exists(entry.path().string() + ".backup")))
        databases.push_back(entry.path());
    for (const fs::path& path : databases) {
      // The log holds the newer pages (the first one too): without it the damaged header is what is read.
      fs::remove(path.string() + "-wal");
      fs::remove(path.string() + "-shm");
      if (!keepCopy) fs::remove(path.string() + ".backup");
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(0);
      file << std::string(100, 'x');
      ++damaged;
    }
    return damaged;
  };
  ASSERT_GT(damage(true), 0u);
  RunResult restored = Run({"-debugger"});
  EXPECT_EQ(restored.exitCode, 0) << restored.output;
  EXPECT_NE(restored.output.find("was damaged; it is kept as "), std::string::npos) << restored.output;
  EXPECT_NE(restored.output.find("*** ENGINE ENABLED ***"), std::string::npos) << restored.output;

  ASSERT_GT(damage(false), 0u);
  RunResult run = Run({"-debugger"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("is damaged"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("The registry database is damaged: the agent's configuration cannot be read\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("*** ENGINE ENABLED ***"), std::string::npos) << run.output;
}

// A data folder the agent cannot write (a file holds its name: the tests run as root, whom a
// read-only folder would not stop) is named once at the start.
TEST_F(HarrowmereProgram, AFolderTheAgentCannotWriteIsNamedOnce) {
  // The interactive agent, which has a configuration folder of its own, until its start-up is done.
  m_endOnLog = "Proper Init Completed";
  ASSERT_EQ(Run({"uri", "x://a"}).exitCode, 0);
  std::string config;
  for (const fs::path& file : AgentLogFiles()) config = file.parent_path().string();
  ASSERT_FALSE(config.empty());
  fs::remove_all(config + "/Data");
  std::ofstream(config + "/Data") << "not a folder";
  const std::string said = "The agent cannot write to the folder ";
  m_endOnLog = said;  // the first run's log holds the line the first run ended on
  RunResult run = Run({"uri", "x://a"});
  const size_t at = run.output.find(said);
  ASSERT_NE(at, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(said, at + 1), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\\Data: ", at), std::string::npos) << run.output;
  EXPECT_EQ(CountLogLines(said), 1u);
}

// Started from a command line, the service command finds no service manager to serve: it says so and
// ends with 1, and a service role without a configuration folder writes no log at the drive root.
TEST_F(HarrowmereProgram, ServiceCommandFromACommandLineFailsAndWritesNoLogAtTheDriveRoot) {
  fs::create_directories(Posix("work"));
  RunResult run = Run({"-service"}, {}, Posix("work"));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("running service"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("could not connect to the service controller"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(Posix("TarvoClient.log")));
  EXPECT_FALSE(fs::exists(Posix("TarvoService.log")));
}

// The uri command runs the interactive agent; a uri given with "-uri" reaches its own main window.
TEST_F(HarrowmereProgram, QuotedUriIsNotSearchedForCommandWords) {
  m_endOnLog = "Proper Init Completed";
  RunResult run = Run({"uri", "x://a/stop"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("is not available"), std::string::npos) << run.output;
  EXPECT_EQ(CountLogLines("CMD uri \"x://a/stop\""), 1u);
  // Plain words after the URI stay bare on the rebuilt line: still data.
  m_endOnLog = "URI command without a handler: abc/stop";
  run = Run({"-uri", "abc/stop", "serviceAdd"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(CountLogLines("CMD -uri abc/stop serviceAdd"), 1u);
  EXPECT_EQ(CountLogLines("APP URI command without a handler: abc/stop"), 1u);
  EXPECT_EQ(CountLogLines("AddService: "), 0u) << "serviceAdd is data of the uri";
}

TEST_F(HarrowmereProgram, UriWithADoubleQuoteIsRefusedAndEndsWithOne) {
  RunResult run = Run({"-uri", "x://a\" serviceAdd \""});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("URI refused: it holds a double quote"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("The command \"uri\""), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("serviceAdd\" is"), std::string::npos) << run.output;
  EXPECT_EQ(CountLogLines("!!! URI refused: it holds a double quote"), 1u);
}

TEST_F(HarrowmereProgram, ProgramPathWithADoubleQuoteShiftsNoQuoting) {
  // A POSIX folder name may hold a double quote; the program's path must not turn the URI's quoted text
  // into command words.
  fs::create_directories(Posix("odd\"name"));
  m_program = Posix("odd\"name/Harrowmere");
  fs::copy_file(HARROWMERE_PATH, m_program);
  RunResult run = Run({"-uri", "x\" serviceAdd \""}, {{"TARVO_ELEVATED", "1"}});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("URI refused: it holds a double quote"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("AddService: "), std::string::npos) << run.output;
}

// The uploader shares the run's output, so it has ended and logged once the run's pipe closes. Each case
// runs the program once and counts the uploader's completions it logged.
struct CrashUploaderCase {
  std::vector<std::string> args;
  size_t crashLines;
};

class HarrowmereCrashUploader : public HarrowmereProgram {
 protected:
  void ExpectUploads(const std::vector<CrashUploaderCase>& cases) {
    for (const CrashUploaderCase& c : cases) {
      size_t before = CountLogLines("CCU Crash uploader completed");
      // The uri command runs the agent until it is told to end.
      m_endOnLog = c.args[0] == "uri" ? "Proper Init Completed" : "";
      RunResult run = Run(c.args, {{"TARVO_ELEVATED", "1"}});
      size_t lines = CountLogLines("CCU Crash uploader completed") - before;
      EXPECT_EQ(lines, c.crashLines) << c.args[0] << ": " << run.output;
    }
  }
};

TEST_F(HarrowmereCrashUploader, InterfaceAndEngineRolesStartIt) {
  // The default command runs the agent until it is told to end: the two-process tests of the engines
  // look at its uploader.
  ExpectUploads({{{"-service"}, 1}, {{"-debugger"}, 1}, {{"uri", "x://a"}, 1}});
}

TEST_F(HarrowmereCrashUploader, CommandsStartNoneAndTheCrashCommandIsItself) {
  ExpectUploads({{{"help"}, 0}, {{"export"}, 0}, {{"stop"}, 0}, {{"test"}, 0},
                 {{"crash"}, 1}});  // the uploader itself, which starts no other
}

TEST_F(HarrowmereProgram, CommandNeedingRightsRelaunchesElevatedAndWaits) {
  const std::string record = Posix("elevator.txt");
  // The stand-in elevator leaves the run's output (so only the first instance keeps it open), runs the
  // relaunched program as an elevated process, then notes its end: the note is there when the first
  // instance has ended only if it waited.
  std::string elevator =
      WriteElevator(record, "exec >/dev/null 2>&1\nTARVO_ELEVATED=1 \"$@\"\nrc=$?\necho end >> '" + record + "'\nexit $rc");
  RunResult run = Run({"-installPlugin"}, {{"TARVO_ELEVATED", "0"}, {"TARVO_ELEVATOR", elevator}});
  EXPECT_EQ(run.exitCode, 255) << "the exit code of the elevated instance, which found no Office";
  EXPECT_EQ(ReadText(record), m_program + "\n-installPlugin\nelevated\nend\n") << "waited for the elevated instance";
  // Only the elevated instance ran the command.
  EXPECT_EQ(CountLogLines("XXX old (pre-2007) version of office installed -- plugin not supported"), 1u);
  EXPECT_EQ(CountLogLines("Elevation failed"), 0u);
}

TEST_F(HarrowmereProgram, ConsoleStartsTheUploaderBeforeAndAfterTheRelaunch) {
  const std::string record = Posix("elevator.txt");
  std::string elevator = WriteElevator(record, "TARVO_ELEVATED=1 \"$@\"");
  RunResult run = Run({"console"}, {{"TARVO_ELEVATED", "0"}, {"TARVO_ELEVATOR", elevator}});
  EXPECT_EQ(CountLogLines("CCU Crash uploader completed"), 2u) << run.output;
  // The relaunched, elevated instance ran the service role in the console.
  EXPECT_NE(run.output.find("Press Alt-F4 to terminate agent."), std::string::npos) << run.output;
}

TEST_F(HarrowmereProgram, RelaunchThatIsStillNotElevatedRunsTheCommandAnyway) {
  const std::string record = Posix("elevator.txt");
  std::string elevator = WriteElevator(record, "");
  RunResult run = Run({"installHelper", "elevated"}, {{"TARVO_ELEVATED", "0"}, {"TARVO_ELEVATOR", elevator}});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output.rfind("Elevation failed, attempting command anyhow\n", 0), 0u) << run.output;
  EXPECT_FALSE(fs::exists(record)) << "no second relaunch";
  EXPECT_EQ(CountLogLines("WIN Elevation failed, attempting command anyhow"), 1u);
  EXPECT_EQ(CountLogLines("INS No Command File!"), 1u);
}

TEST_F(HarrowmereProgram, DeclinedElevationSaysSoAndEndsWithOne) {
  RunResult run =
      Run({"serviceAdd"}, {{"TARVO_ELEVATED", "0"}, {"TARVO_ELEVATOR", Posix("Program Files/bin.1/missing-elevator")}});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "The command needs administrator rights, and the elevation was declined or failed\n");
  EXPECT_EQ(CountLogLines("serviceAdd"), 0u);
}

TEST_F(HarrowmereProgram, ElevatedProcessRunsTheCommandItself) {
  RunResult run = Run({"installHelper"}, {{"TARVO_ELEVATED", "1"}});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(CountLogLines("INS Running Install Helper"), 1u);
}

// The Office add-in's commands on a machine with Office 2016 (32-bit, in both registry views), .NET 4
// (its registry keys and the runtime loader's stand-in beside the program) and RegAsm as scripts that
// record their arguments and end with the code in "regasm.rc".
class HarrowmereOfficeAddin : public HarrowmereProgram {
 protected:
  void SetUp() override {
    HarrowmereProgram::SetUp();
    fs::copy_file(RUNTIME_LOADER_PATH, Posix("Program Files/bin.1/mscoree.dll"));
    m_record = Posix("regasm.txt");
    for (const char* width : {"Framework", "Framework64"}) {
      const std::string path = Posix(std::string("Windows/Microsoft.NET/") + width + "/v4.0.30319/RegAsm.EXE");
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path) << "#!/bin/sh\n{ echo " << width << "; printf '[%s]\\n' \"$@\"; } >> '" << m_record
                          << "'\nexit $(cat '"
                          << Posix("regasm.rc") << "' 2>/dev/null || echo 0)\n";
      fs::permissions(path, fs::perms::owner_all);
    }
    for (const char* build : {"x64", "Win32"}) {
      fs::create_directories(Posix(std::string("Program Files/bin.1/") + build));
      std::ofstream(Posix(std::string("Program Files/bin.1/") + build + "/Ledgerwick.DLL"), std::ios::binary)
          << "MZ add-in " << platform::test::VersionResourceBytes(L"2.1.0.7");
    }
    Elevated(true);
    {
      CRegistryKey full(3, L"Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client", false);
      full.SetValue(1u, L"Install");
      full.SetValue(std::wstring(L"4.0.30319"), L"Version");
    }
    SetOffice(L"16");
    for (bool view64 : {false, true}) CRegistryKey(3, L"SOFTWARE\\Microsoft\\Office\\16.0\\Common", view64);
    Elevated(false);
  }
  void TearDown() override {
    Elevated(false);
    HarrowmereProgram::TearDown();
  }
  static void Elevated(bool on) {
    setenv("TARVO_ELEVATED", on ? "1" : "0", 1);
    platform::ReloadSettings();
  }
  // Office of that major version ("11" is Office 2003) as its class registration shows it.
  static void SetOffice(const std::wstring& major) {
    CRegistryKey(0, L"Word.Application\\CurVer", false).SetValue(L"Word.Application." + major, L"");
  }
  static std::wstring Read(const std::wstring& path, const std::wstring& name, bool view64) {
    CRegistryKey key(3, path, view64);
    std::wstring text = L"<none>";
    key.GetValue(text, name);
    return text;
  }
  static std::wstring AddinKey(const std::wstring& app) {
    return L"SOFTWARE\\Microsoft\\Office\\" + app + L"\\Addins\\Ledgerwick.Connect";
  }
  // The value of that name anywhere below the key (depth first), or "<none>".
  static std::wstring FindValue(int root, const std::wstring& path, bool view64, const std::wstring& name) {
    CRegistryKey key(root, path, view64);
    std::wstring text;
    if (key.GetValue(text, name)) return text;
    std::vector<std::wstring> subKeys;
    key.EnumSubKeys(subKeys);
    for (const std::wstring& sub : subKeys) {
      std::wstring found = FindValue(root, path + L"\\" + sub, view64, name);
      if (found != L"<none>") return found;
    }
    return L"<none>";
  }
  static std::wstring RecordedVersion() {
    for (int root : {2, 3}) {
      std::wstring found = FindValue(root, L"SOFTWARE", false, L"office_plugin_version");
      if (found != L"<none>") return found;
    }
    return L"<none>";
  }
  RunResult RunElevated(const std::string& word) { return Run({word}, {{"TARVO_ELEVATED", "1"}}); }
  std::string m_record;
};

TEST_F(HarrowmereOfficeAddin, InstallRegistersTheBuildOfOfficesWidthAndWritesTheKeysInBothViews) {
  RunResult run = RunElevated("installPlugin");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string file = "[C:\\Program Files\\bin.1\\Win32\\Ledgerwick.DLL]\n";
  EXPECT_EQ(ReadText(m_record), "Framework\n" + file + "[/u]\n[/s]\nFramework\n" + file + "[/codebase]\n");
  Elevated(true);
  for (bool view64 : {false, true}) {
    for (const wchar_t* app : {L"Excel", L"PowerPoint", L"Word"}) {
      SCOPED_TRACE(_W2S(app) + (view64 ? " 64" : " 32"));
      EXPECT_EQ(Read(AddinKey(app), L"Description", view64), L"Ledgerwick v1.0");
      EXPECT_EQ(Read(AddinKey(app), L"FriendlyName", view64), L"Ledgerwick");
      EXPECT_EQ(Read(AddinKey(app), L"LoadBehavior", view64), L"3");
    }
  }
  EXPECT_EQ(RecordedVersion(), L"2.1.0.7") << "recorded once RegAsm succeeded";
  EXPECT_EQ(CountLogLines("XXX NEW (post 2010) Office Detected"), 1u);
  EXPECT_EQ(CountLogLines("XXX 64-bit office? false"), 1u);
  EXPECT_EQ(CountLogLines("XXX .net 4 detected"), 1u);
  EXPECT_EQ(CountLogLines("XXX Installing plugin at: "), 6u);
}

// A RegAsm that fails, an Office older than 2007 and a missing .NET 4: the command ends non-zero, Office
// is not told to load the add-in and its version is not recorded (so the next check queues it again).
TEST_F(HarrowmereOfficeAddin, FailuresEndNonZeroAndWriteNothing) {
  std::ofstream(Posix("regasm.rc")) << "3\n";
  RunResult run = RunElevated("installPlugin");
  EXPECT_EQ(run.exitCode, 255) << run.output;
  EXPECT_NE(run.output.find("The Office add-in was not registered: RegAsm failed"), std::string::npos) << run.output;
  fs::remove(Posix("regasm.rc"));

  Elevated(true);
  SetOffice(L"11");
  Elevated(false);
  fs::remove(m_record);
  run = RunElevated("installPlugin");
  EXPECT_EQ(run.exitCode, 255) << run.output;
  EXPECT_EQ(CountLogLines("XXX old (pre-2007) version of office installed -- plugin not supported"), 1u);
  EXPECT_FALSE(fs::exists(m_record)) << "RegAsm not started";

  Elevated(true);
  SetOffice(L"15");
  CRegistryKey(3, L"Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client", false).SetValue(0u, L"Install");
  Elevated(false);
  run = RunElevated("installPlugin");
  EXPECT_EQ(run.exitCode, 255) << run.output;
  EXPECT_EQ(CountLogLines("XXX MS Office 2013 Detected"), 1u);
  EXPECT_NE(run.output.find(".NET 4.0 needs to be installed prior to installing this plug-in to Microsoft Office."),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(m_record)) << "RegAsm not started";

  Elevated(true);
  for (bool view64 : {false, true}) EXPECT_EQ(Read(AddinKey(L"Word"), L"LoadBehavior", view64), L"<none>");
  EXPECT_EQ(RecordedVersion(), L"<none>");
}

TEST_F(HarrowmereOfficeAddin, UninstallUnregistersBothBuildsAndDeletesTheKeysAndTheClassInBothViews) {
  ASSERT_EQ(RunElevated("installPlugin").exitCode, 0);
  const std::wstring classKey = L"SOFTWARE\\Classes\\CLSID\\{3EA6A749-9EC9-43A1-84AF-A97258E098F8}";
  Elevated(true);
  for (bool view64 : {false, true}) CRegistryKey(3, classKey + L"\\InprocServer32", view64);
  Elevated(false);
  fs::remove(m_record);
  RunResult run = RunElevated("uninstallPlugin");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadText(m_record), "Framework64\n[C:\\Program Files\\bin.1\\x64\\Ledgerwick.DLL]\n[/u]\n[/s]\n"
                                "Framework\n[C:\\Program Files\\bin.1\\Win32\\Ledgerwick.DLL]\n[/u]\n[/s]\n");
  Elevated(true);
  for (bool view64 : {false, true}) {
    std::vector<std::wstring> names;
    CRegistryKey(3, L"SOFTWARE\\Classes\\CLSID", view64).EnumSubKeys(names);
    EXPECT_EQ(names, std::vector<std::wstring>{}) << view64;
    EXPECT_EQ(Read(AddinKey(L"Excel"), L"FriendlyName", view64), L"<none>") << view64;
  }
}

// "stop" posts the brand's registered message to the user's agents: the running agent asks its service to
// stop and ends by itself (it is killed, and fails the test, only when it is still there after a minute).
TEST_F(HarrowmereProgram, StopEndsTheRunningAgentThroughItsRegisteredMessage) {
  m_endOnLog = "a line no run writes";
  RunResult agent;
  std::thread running([&] { agent = Run({"uri", "x://a"}); });
  // A message posted before the agent's window is there reaches nobody.
  auto windowThere = [] {
    bool found = false;
    EnumWindows(
        [](HWND, LPARAM seen) {
          *reinterpret_cast<bool*>(seen) = true;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  };
  tarvo::test::WaitUntil(windowThere, std::chrono::seconds(60), "the agent's window");
  RunResult stop = Run({"stop"});
  running.join();
  EXPECT_EQ(stop.exitCode, 0) << stop.output;
  EXPECT_NE(stop.output.find("executing stop command"), std::string::npos) << stop.output;
  EXPECT_EQ(agent.exitCode, 0) << "ended by itself: " << agent.output;
  EXPECT_EQ(CountLogLines("CMD executing stop command"), 1u);
}

// The uninstall of an agent with a stored configuration that names its projects folder. The real
// program shows no box, so each question gets its default button: Yes for "do you plan to re-install",
// No for the deletion of the projects folder. Its brand names no registry path of its own: the agent's
// key is the user's "SOFTWARE" key itself, which no removal may erase.
class HarrowmereUninstall : public HarrowmereProgram {
 protected:
  void SetUp() override {
    HarrowmereProgram::SetUp();
    // A projects folder with a file, named by the stored configuration.
    fs::create_directories(Posix("Users/u/Team Projects/Plans"));
    std::ofstream(Posix("Users/u/Team Projects/Plans/floor.txt")) << "plan";
    CRegistryKey configuration(2, L"SOFTWARE\\configuration", false);
    configuration.SetValue(std::wstring(L"6"), L"FileVersion");
    configuration.SetValue(std::wstring(L"C:\\Users\\u\\Team Projects"), L"projects_folderpath");
    configuration.SetValue(std::wstring(L"someone@example.com"), L"username");
  }
  static std::vector<std::wstring> SubKeys(int root, const std::wstring& path) {
    std::vector<std::wstring> names;
    CRegistryKey(root, path, false).EnumSubKeys(names);
    return names;
  }
  static std::map<std::wstring, std::wstring> Values(const std::wstring& path) {
    std::map<std::wstring, std::wstring> values;
    CRegistryKey(2, path, false).ReadAllStrings(values);
    return values;
  }
};

TEST_F(HarrowmereUninstall, AnsweredYesKeepsTheConfiguration) {
  const auto configuration = Values(L"SOFTWARE\\configuration");
  RunResult run = Run({"uninstall"}, {{"TARVO_ELEVATED", "1"}});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (const char* line : {"Agent Uninstall", "Loading configuration...", "Stopping Agent", "executing stop command",
                           "Checking for service...", "Final Cleanup", "Removing Shortcuts...", "Removing Autostart...",
                           "Removing URI Configuration..."})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  EXPECT_EQ(run.output.find("Removing Private Files..."), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Removing Registry Entries..."), std::string::npos) << run.output;
  ASSERT_EQ(AgentLogFiles().size(), 1u);
  const fs::path config = AgentLogFiles()[0].parent_path();
  const auto kept = Values(L"SOFTWARE\\configuration");
  for (const auto& [name, value] : configuration) {
    ASSERT_TRUE(kept.count(name)) << _W2S(name);
    EXPECT_EQ(kept.at(name), value) << _W2S(name);
  }
  EXPECT_EQ(ReadText(Posix("Users/u/Team Projects/Plans/floor.txt")), "plan");
  EXPECT_EQ(CountLogLines("CMD Removing URI Configuration..."), 1u) << "the log stays open";
  EXPECT_TRUE(fs::exists(config)) << "the configuration folder stays";
  // The shadow-copy service's and the add-in's removal ran in the elevated install helper.
  EXPECT_EQ(CountLogLines("INS Install/Execute: C:\\Program Files\\bin.1\\Harrowmere uninstallPlugin"), 1u);
  EXPECT_EQ(CountLogLines("INS Install/Execute: C:\\Program Files\\bin.1\\vss.x64\\Umbrahost.x64.exe uninstallService"),
            1u);
}

// On a computer the server disabled nobody is asked and everything is removed, with the log closed at
// the start; the projects folder, whose deletion nobody agreed to, stays, and so does the user's
// "SOFTWARE" key.
TEST_F(HarrowmereUninstall, DisabledComputerRemovesAllButTheProjectsFolderAndSoftwareKey) {
  CRegistryKey(2, L"SOFTWARE", false).SetValue(std::wstring(L"true"), L"Agent Disabled");
  RunResult run = Run({"uninstall"}, {{"TARVO_ELEVATED", "1"}});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (const char* line : {"Removing Configuration", "Removing Private Files...", "Removing Registry Entries...",
                           "The registry path \"SOFTWARE\\\" names no company key: nothing removed",
                           "Removing Workplace Folder...", "Keeping the projects folder C:\\Users\\u\\Team Projects",
                           "Removing URI Configuration..."})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  EXPECT_FALSE(Values(L"SOFTWARE\\configuration").empty());
  EXPECT_EQ(ReadText(Posix("Users/u/Team Projects/Plans/floor.txt")), "plan");
  EXPECT_EQ(CountLogLines("CMD Removing Private Files..."), 0u) << "nothing logged after the log was closed";
}

// "uninstallStart" answered with its default (Yes) keeps the configuration and starts the installer's
// removal of the product, without waiting for it.
TEST_F(HarrowmereUninstall, StartRunsTheInstallersRemoval) {
  CRegistryKey(2, L"SOFTWARE", false).SetValue(std::wstring(L"{1234-AB}"), L"ProductCode");
  const std::string record = Posix("msiexec.txt");
  const std::string installer = Posix("Windows/System32/msiexec");
  fs::create_directories(fs::path(installer).parent_path());
  std::ofstream(installer) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record << ".new'\nmv '" << record << ".new' '"
                           << record << "'\n";
  fs::permissions(installer, fs::perms::owner_all);
  RunResult run = Run({"uninstallStart"}, {{"TARVO_ELEVATED", "1"}});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Starting MSI Uninstall"), std::string::npos) << run.output;
  tarvo::test::WaitUntil([&] { return fs::exists(record); }, std::chrono::seconds(30), "the installer's record");
  EXPECT_EQ(ReadText(record), "/x\n{1234-AB}\n/passive\n/promptrestart\n");
  EXPECT_EQ(Values(L"SOFTWARE\\configuration").at(L"projects_folderpath"), L"C:\\Users\\u\\Team Projects");
}

}  // namespace
