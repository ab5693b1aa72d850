// The update check against a real HTTPS server on loopback (its version file, installer files, a 404 and
// a reply cut short), the installer's download into the "MSI" folder, the update dialog, and the
// command the installer runner is given.
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "FrameTestSupport.h"
#include "HttpTestServers.h"
#include "WaitUntil.h"
#include "Core/RegistryKey.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "frame/MainFrame.h"
#include "frame/MainFrameUpgrade.h"
#include "frame/UpdateCheck.h"
#include "frame/UpdateDialog.h"
#include "win_path.h"

namespace tarvo::test {
namespace {

// Python's HTTP server, over TLS (the certificate trusted through TARVO_CA_FILE) or plain, serving a
// folder, plus "/short", which declares 100 bytes and sends 10; each request's path is appended to
// "requests.txt".
class UpdateServer : public TestServerProcess {
 public:
  // The process is stopped before the variable that lets clients trust its certificate is removed.
  // The plain server's destructor clears the variable as well, which does no harm because
  // unsetting an absent variable is allowed.
  ~UpdateServer() {
    Stop();
    unsetenv("TARVO_CA_FILE");
  }
  // Starts the Python process on the folder and builds the base address from the port it prints.
  // Port 0 in the script makes the system choose a free one, so two servers can run side by side.
  // A failure is reported as a fatal assertion, which ends only this method.
  void Start(const std::string& folder, bool tls) {
    // With "-c" the script's own arguments start at sys.argv[1], the folder, followed by "tls" or
    // "plain". Each request is recorded before it is answered, so a client that has its reply can
    // rely on the line being in the file. Servers sharing a folder also share that record.
    static const char kServer[] = R"PY(
import http.server, os, ssl, sys
folder, tls = sys.argv[1], sys.argv[2] == 'tls'
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        with open(os.path.join(folder, 'requests.txt'), 'a') as record:
            record.write(self.path + '\n')
        if self.path.startswith('/short'):
            self.send_response(200)
            self.send_header('Content-Length', '100')
            self.end_headers()
            self.wfile.write(b'0123456789')
            self.wfile.flush()
            self.close_connection = True
            return
        super().do_GET()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), lambda *a: Handler(*a, directory=folder))
if tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, 'e.pem'), os.path.join(folder, 'k.pem'))
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";
    // The script loads e.pem and k.pem from the served folder, so the certificate has to be made
    // before the process is spawned.
    if (tls) TlsTestServer::MakeCertificate(folder, TlsTestServer::Certificate{});
    // A fatal assertion inside a helper returns only from that helper, so the failure has to be
    // asked for here or the server would be started regardless.
    if (::testing::Test::HasFatalFailure()) return;
    Spawn({"python3", "-u", "-c", kServer, folder.c_str(), tls ? "tls" : "plain"}, "", true);
    std::string port;
    // The port is printed once the socket is bound and listening, so reading this line also waits
    // until clients can connect.
    ASSERT_TRUE(ReadLine(port));
    m_base = (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + port;
  }
};

// Records the commands; while held, Run returns only once released (what the upgrade does after it,
// the agent's exit, waits till then).
class RecordingRunner : public IInstallerRunner {
 public:
  // The command is recorded before the wait, so a test can see it through Commands() while the
  // calling worker is still blocked here. Waiting gives up the lock, which is what lets Commands()
  // and Release() in meanwhile.
  void Run(const CInstallerCommand& command) override {
    std::unique_lock<std::mutex> guard(lock);
    commands.push_back(command);
    // The flag is tested under the lock before any sleep, so a runner that isn't held returns at
    // once and a Release() that came earlier isn't missed.
    m_released.wait(guard, [&] { return !m_held; });
  }
  std::vector<CInstallerCommand> Commands() {
    std::lock_guard<std::mutex> guard(lock);
    return commands;
  }
  void Hold() {
    std::lock_guard<std::mutex> guard(lock);
    m_held = true;
  }
  // Calling this when nothing is held changes nothing, so TearDown can call it for every test,
  // including one that failed between Hold() and its own Release().
  void Release() {
    {
      std::lock_guard<std::mutex> guard(lock);
      m_held = false;
    }
    m_released.notify_all();
  }
  std::mutex lock;
  std::vector<CInstallerCommand> commands;  // under lock

 private:
  std::condition_variable m_released;
  bool m_held = false;  // under lock
};

// Gets the digest from the sha256sum tool through a temporary file named by process id. The result
// is empty if the tool can't be started or prints nothing.
std::string Sha256Hex(const std::string& bytes) {
  const std::string file = std::filesystem::temp_directory_path() / ("i68-" + std::to_string(getpid()));
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool reads it.
  std::ofstream(file, std::ios::binary) << bytes;
  std::string command = "sha256sum '" + file + "'";
  std::string hex;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[128] = {0};
    // The tool prints 64 hex digits and then the file name; only the digits are kept. The buffer
    // holds 128 zeroed bytes, so copying 64 stays inside it even for a shorter line.
    if (fgets(line, sizeof line, pipe)) hex.assign(line, 64);
    pclose(pipe);
  }
  std::filesystem::remove(file);
  return hex;
}

// Runs the update code against two local servers that serve the same "web" folder, with the
// installer runner, the dialog's user and the browser launcher replaced by recorders. Tests either
// drive a whole check through the frame or call a single upgrade step with a context made by hand.
class UpgradeTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    std::filesystem::create_directories(Posix("web"));
    m_server.Start(Posix("web"), true);
    base = _S2W(m_server.Base());
    // The version file comes over plain HTTP (the check allows it, and it spares each check a TLS
    // handshake); installers come only over HTTPS.
    m_plain.Start(Posix("web"), false);
    // Stands in for the browser launcher: the script appends its arguments as one line to its own
    // path plus ".log", which is the file LauncherLines() reads. It needs the execute bit set
    // below, and the variable naming it is set before the settings are reloaded.
    WriteFileBytes("tools/launcher", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.log\"\n");
    chmod(Posix("tools/launcher").c_str(), 0755);
    setenv("TARVO_LAUNCHER", Posix("tools/launcher").c_str(), 1);
    platform::ReloadSettings();
    WriteAgentValue(L"Version URL", _S2W(m_plain.Base()) + L"/ver-43.txt");
    WriteAgentValue(L"LocalVersion", L"4.3.0.55");
    // The scoreboard, the runner and the pause are set through free functions and so outlive the
    // fixture. TearDown has to put each of them back, or a later test would reach members that no
    // longer exist.
    SetClientEngineScoreboard(&board);
    SetInstallerRunner(&runner);
    SetUpgradePauseForTests(0);
    m_queue = std::make_unique<CGlobalRequestQueue>(1);
  }
  // The order matters: the runner is released first so that a worker blocked in Run can return
  // before the queue is destroyed and the runner unhooked. The servers stop only after that, and
  // the base class cleans up last.
  void TearDown() override {
    runner.Release();
    m_queue.reset();
    CUpdateDialog::SetUserForTests(nullptr);
    SetUpgradePauseForTests(1000);
    SetInstallerRunner(nullptr);
    SetClientEngineScoreboard(nullptr);
    unsetenv("TARVO_LAUNCHER");
    m_plain.Stop();
    m_server.Stop();
    FrameTest::TearDown();
  }
  void WriteAgentValue(const wchar_t* name, const std::wstring& value) {
    PlatformSupport::m_pSingleton->WriteString(m_registry->GetAgentLocation(), name, value);
  }
  // Writes a stored override under the "MSI" key. Such a value is used instead of the version
  // file's line of the same name and stays until ClearStoredUpdateInfo() removes it.
  void Store(const wchar_t* name, const std::wstring& value) {
    CRegistryKey(m_registry->GetRegistryLocation(L"MSI")).SetValue(value, name);
  }
  void ServeVersionFile(const std::string& text) { WriteFileBytes("web/ver-43.txt", text); }
  // The POSIX form of one of the agent's Windows paths.
  static std::string PosixOf(const std::wstring& path) {
    std::string posix;
    EXPECT_TRUE(platform::MapToPosixPath(path.c_str(), posix)) << _W2S(path);
    return posix;
  }
  // Reads the record afresh at each call, in order of arrival and with any query string. It covers
  // both servers, and it is empty while no request has been made because the file doesn't exist
  // yet.
  std::vector<std::string> Requests() {
    std::vector<std::string> lines;
    std::ifstream in(Posix("web/requests.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> LauncherLines() {
    std::vector<std::string> lines;
    std::ifstream in(Posix("tools/launcher.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Gives one entry per notification, in order, so an empty result means that none was sent and a
  // repeated one shows up twice.
  std::vector<std::wstring> Reasons(const wchar_t* notification) {
    std::vector<std::wstring> reasons;
    for (const CScoreboardParameterList& list : Notified(notification)) reasons.push_back(list.GetString(L"reason"));
    return reasons;
  }
  // Describes an available update (state 1) to 4.3.1 whose installer lies on the HTTPS server. No
  // digest is set, so a test that wants the content checked has to fill in sha256 itself.
  CUpgradeContext Context(const std::wstring& name, bool service) {
    CUpgradeContext context;
    context.scoreboard = &board;
    context.isService = service;
    context.info.state = 1;
    context.info.version = L"4.3.1";
    context.info.url = base + L"/" + name;
    context.info.message = L"Update Available, New Version: 4.3.1";
    return context;
  }
  std::vector<std::string> InstallerFolderFiles() {
    std::vector<std::string> names;
    const std::string folder = PosixOf(InstallerFolder());
    // Iterating over a folder that doesn't exist would throw, and a test may ask before any
    // download has created it; a missing folder counts as empty.
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
  }

  std::wstring base;
  RecordingRunner runner;
  UpdateServer m_server;  // https
  UpdateServer m_plain;   // http
  std::unique_ptr<CGlobalRequestQueue> m_queue;
};

TEST(VersionNumbers, PartsAreParsedCutTo16BitsAndWrittenWithoutTrailingZeros) {
  struct Case {
    const wchar_t* text;
    AgentVersion parsed;
    const wchar_t* formatted;
  };
  for (const Case& c : {Case{L"4.3.0.55", {4, 3, 0, 55}, L"4.3.0.55"}, Case{L"4,3,1", {4, 3, 1, 0}, L"4.3.1"},
                        Case{L"5.0.0.0", {5, 0, 0, 0}, L"5.0"}, Case{L"", {0, 0, 0, 0}, L"0.0"},
                        Case{L"7", {7, 0, 0, 0}, L"7.0"}, Case{L"4..3,,2", {4, 3, 2, 0}, L"4.3.2"},
                        Case{L"4.70000", {4, 4464, 0, 0}, L"4.4464"}, Case{L"x.2b.1", {0, 2, 1, 0}, L"0.2.1"},
                        Case{L"1.2.3.4.5", {1, 2, 3, 4}, L"1.2.3.4"}}) {
    SCOPED_TRACE(_W2S(c.text));
    EXPECT_EQ(ParseVersion(c.text), c.parsed);
    EXPECT_EQ(FormatVersion(ParseVersion(c.text)), c.formatted);
  }
  EXPECT_TRUE(IsOlderVersion({4, 3, 0, 55}, {4, 3, 1, 0}));
  EXPECT_FALSE(IsOlderVersion({4, 3, 1, 0}, {4, 3, 1, 0}));
  EXPECT_FALSE(IsOlderVersion({5, 0, 0, 0}, {4, 9, 9, 9}));
}

// The check as the version file, the agent's version and the stored overrides decide it.
TEST_F(UpgradeTest, TheCheckComparesTheVersionFileWithTheAgentsVersion) {
  struct Case {
    const char* name;
    std::string file;
    const wchar_t* local;
    std::vector<std::pair<const wchar_t*, const wchar_t*>> stored;
    int state;
    const wchar_t* message;
    const wchar_t* download;
  };
  const std::vector<Case> cases = {
      {"required", "AutoVer=4.3.0.60\nNewVer=5.0\nDownload=https://d.test/a.msi\n", L"4.3.0.55", {}, 2,
       L"Update Required, New Version: 5.0", L"https://d.test/a.msi"},
      {"available", "AutoVer=4.0\r\nNewVer=4.3.1\r\nDownload=https://d.test/b.msi", L"4.3.0.55", {}, 1,
       L"Update Available, New Version: 4.3.1", L"https://d.test/b.msi"},
      {"equal", "NewVer=4.3.0.55\nDownload=https://d.test/c.msi\n", L"4.3.0.55", {}, 0, L"", L""},
      {"newer", "NewVer=4.3\nAutoVer=4.2\n", L"4.3.0.55", {}, 0, L"", L""},
      {"commas and blanks", "\r\n  \tNewVer =  4,3,1 \t\r\n\r\n=ignored\nno pair\nDownload = https://d.test/d.msi \n",
       L"4.3.0.55", {}, 1, L"Update Available, New Version: 4.3.1", L"https://d.test/d.msi"},
      {"later line wins, names by case", "NewVer=9.0\nNewVer=4.3.1\nnewver=9.9\n", L"4.3.0.55", {}, 1,
       L"Update Available, New Version: 4.3.1", L""},
      {"16 bits", "NewVer=4.3.70000\n", L"4.3.4464", {}, 0, L"", L""},
      {"16 bits, newer", "NewVer=4.3.70000\n", L"4.3.4463", {}, 1, L"Update Available, New Version: 4.3.4464", L""},
      {"stored NewVer", "Download=https://d.test/e.msi\n", L"4.3.0.55", {{L"NewVer", L"4.4"}}, 1,
       L"Update Available, New Version: 4.4", L"https://d.test/e.msi"},
      {"stored Download", "NewVer=4.4\nDownload=https://d.test/file.msi\n", L"4.3.0.55",
       {{L"Download", L"https://d.test/stored.msi"}}, 1, L"Update Available, New Version: 4.4",
       L"https://d.test/stored.msi"},
      {"no AutoVer is never required", "NewVer=60000\n", L"1.0", {}, 1, L"Update Available, New Version: 60000.0", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServeVersionFile(c.file);
    WriteAgentValue(L"LocalVersion", c.local);
    // Stored values outlast a case, so without this the NewVer or Download of one case would
    // decide the next.
    ClearStoredUpdateInfo();
    for (const auto& [name, value] : c.stored) Store(name, value);
    CUpdateInformation info;
    // The text is a marker: a check that finds nothing must leave it alone, while one that finds
    // an update must replace it.
    info.message = L"earlier";
    EXPECT_EQ(CUpdateChecker().CheckForUpdate(info), c.state);
    EXPECT_EQ(info.state, c.state);
    EXPECT_EQ(info.message, c.state ? std::wstring(c.message) : L"earlier") << "a check that finds nothing changes no text";
    if (c.state) {
      EXPECT_EQ(info.url, c.download);
    }
  }
  EXPECT_TRUE(Logged("Status: 2, Local Version: 4.3.0.55, Old Version: 4.3.0.60, New Version: 5.0"));
  // This also covers the case whose file has no NewVer line: the stored NewVer takes its place, so
  // the load doesn't count as failed.
  EXPECT_FALSE(Logged("remote load failed"));
  ClearStoredUpdateInfo();
}

TEST_F(UpgradeTest, AFailedOrSkippedCheckFindsNothing) {
  CUpdateInformation info;
  // No version file (404), then a file without "NewVer", then a reply cut short.
  EXPECT_EQ(CUpdateChecker().CheckForUpdate(info), 0);
  ServeVersionFile("AutoVer=9.0\nDownload=https://d.test/a.msi\n");
  EXPECT_EQ(CUpdateChecker().CheckForUpdate(info), 0);
  WriteAgentValue(L"Version URL", _S2W(m_plain.Base()) + L"/short");
  EXPECT_EQ(CUpdateChecker().CheckForUpdate(info), 0);
  // Three failures and three requests together show that each failed check asked once and didn't
  // try again.
  EXPECT_EQ(CountLogged("remote load failed"), 3u);
  EXPECT_EQ(Requests().size(), 3u);

  // "Skip Update": no request at all, the summary still logged.
  WriteAgentValue(L"Version URL", _S2W(m_plain.Base()) + L"/ver-43.txt");
  ServeVersionFile("NewVer=9.0\n");
  CRegistryKey(m_registry->GetAgentLocation()).SetValue(DWORD{1}, L"Skip Update");
  EXPECT_EQ(CUpdateChecker().CheckForUpdate(info), 0);
  EXPECT_EQ(Requests().size(), 3u);
  // The versions are blank because a skipped check compares nothing, even though the file now
  // served offers 9.0.
  EXPECT_TRUE(Logged("Status: 0, Local Version: , Old Version: , New Version: "));
  CRegistryKey(m_registry->GetAgentLocation()).EraseValue(L"Skip Update");

  // The client id goes with the request (the address had no query without one).
  EXPECT_EQ(Requests().back(), "/short");
  m_settings->SetUsername(L"ann");
  m_registry->SetClientID(L"cid42");
  m_registry->SaveClientId(L"ann");
  EXPECT_EQ(CUpdateChecker().CheckForUpdate(info), 1);
  EXPECT_EQ(Requests().back(), "/ver-43.txt?rcid=cid42");
}

// The whole way: the check finds an update, the installer arrives in the "MSI" folder under the version's
// name, the dialog offers it, and OK hands the runner the agent's own "-serviceUpdate" with the package.
TEST_F(UpgradeTest, AnAcceptedUpdateIsDownloadedOfferedAndHandedToTheRunner) {
  const std::string installer = "installer bytes";
  WriteFileBytes("web/agent.MSI", installer);
  ServeVersionFile("NewVer=4.3.1\nAutoVer=4.0\nDownload=" + m_server.Base() + "/agent.MSI\nSHA256=" +
                   Sha256Hex(installer) + "\n");
  MakeFrame();
  std::vector<std::wstring> markups, titles;
  int opened = 0;
  HBITMAP picture = nullptr;
  // Plays the user from inside the open dialog: it reads what is shown, then closes it with OK.
  // The nested WM_FRAME_UPDATE_READY would raise the opened count to 2 if it made a second dialog.
  CUpdateDialog::SetUserForTests([&](CUpdateDialog& dialog) {
    ++opened;
    markups.push_back(dialog.MessageArea().GetMarkupText());
    titles.push_back(TextOf(dialog.GetSafeHwnd()));
    picture = reinterpret_cast<HBITMAP>(SendMessageW(dialog.Picture(), STM_GETIMAGE, IMAGE_BITMAP, 0));
    // A second offer while this one is open only brings it forward.
    frame->WindowProc(WM_FRAME_UPDATE_READY, 0, 0);
    dialog.EndDialog(IDOK);
  });
  // The installer is handed over on a worker, which then asks the agent to exit; the frame ends the
  // agent when its window takes that request. The runner holds the worker until the window is no longer
  // pumped, so that the request waits in the window's queue while the results are read.
  runner.Hold();
  // Starts with the opposite of the expected answer, so the test fails if the check leaves the
  // variable unwritten.
  bool required = true;
  frame->CheckForUpdate(&required);
  EXPECT_FALSE(required);
  EXPECT_EQ(frame->UpdateInformation().message, L"Update Available, New Version: 4.3.1");
  ASSERT_TRUE(PumpUntil([&] { return opened > 0; }));
  // This wait watches the recorder without pumping the window, unlike PumpUntil above. Pumping
  // here would let the frame take the exit request and end the agent before the results are read.
  ASSERT_TRUE(WaitUntil([&] { return !runner.Commands().empty(); }, std::chrono::seconds(10), "the installer's command"));
  runner.Release();

  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(frame->IsUpgradeNotePending());
  EXPECT_TRUE(IsWindowVisible(frame->GetSafeHwnd()));
  const std::wstring product = m_brand->GetProductName(true);
  ASSERT_EQ(markups.size(), 1u);
  EXPECT_NE(markups[0].find(L"<Bold>A new version of " + product + L" (4.3.1) is available.</Bold>"), std::wstring::npos)
      << _W2S(markups[0]);
  EXPECT_NE(markups[0].find(L"<Bold>Would you like to install it now?</Bold>"), std::wstring::npos);
  EXPECT_EQ(titles[0], product);
  EXPECT_NE(picture, nullptr) << "the brand's icon";

  const std::wstring path = InstallerFolder() + L"\\4.3.1-agent.MSI";
  std::ifstream arrived(PosixOf(path), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(arrived), {}), installer);
  EXPECT_EQ(InstallerFolderFiles(), std::vector<std::string>{"4.3.1-agent.MSI"}) << "no .part is left";
  const std::vector<CInstallerCommand> commands = runner.Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(commands[0].chained);
  EXPECT_TRUE(commands[0].elevated);
  EXPECT_EQ(commands[0].program, GetModulePath());
  const std::wstring log = m_registry->GetConfigFolder() + L"\\installer.log";
  // The agent starts itself with "-serviceUpdate", and what follows is the complete command line
  // for the package: msiexec, its install switch with the downloaded file, and its log switch with
  // the log file.
  EXPECT_EQ(commands[0].arguments, (std::vector<std::wstring>{L"-serviceUpdate", L"msiexec", L"/i", path, L"/l*vx", log}));
  // The exit request is sent by the worker after Run returns, so it may come some time after
  // Release() and has to be waited for.
  EXPECT_TRUE(WaitUntil([&] { return !Reasons(L"request.agent.exit").empty(); }, std::chrono::seconds(10), "the exit"));
  EXPECT_EQ(Reasons(L"request.agent.exit"), std::vector<std::wstring>{L"ExecuteUpgradeStep2-3"});
  EXPECT_EQ(Notified(L"service_stop").size(), 1u);
  EXPECT_TRUE(Notified(L"disconnectAgent").empty()) << "an available update leaves the agent connected";
  EXPECT_EQ(board.GetScore(L"filename.installer", L""), path);
  EXPECT_EQ(board.GetScore(L"string.version.update", L""), L"Update Available, New Version: 4.3.1");
  EXPECT_EQ(board.GetScore(L"bool.updater.downloading", L""), L"0");
  EXPECT_TRUE(Logged("Starting silent update request"));
}

// A required update disconnects the agent, and the dialog says "required"; declined, the installer stays
// and the next check offers it again without downloading it.
TEST_F(UpgradeTest, ADeclinedRequiredUpdateKeepsItsInstallerForTheNextOffer) {
  WriteFileBytes("web/setup.exe", "exe");
  ServeVersionFile("NewVer=5.0\nAutoVer=4.3.0.60\nDownload=" + m_server.Base() + "/setup.exe\n");
  MakeFrame();
  std::vector<std::wstring> markups;
  CUpdateDialog::SetUserForTests([&](CUpdateDialog& dialog) {
    markups.push_back(dialog.MessageArea().GetMarkupText());
    dialog.EndDialog(IDCANCEL);
  });
  for (int round = 1; round <= 2; ++round) {
    bool required = false;
    frame->CheckForUpdate(&required);
    EXPECT_TRUE(required);
    // The dialog must have been answered before the next check starts; the count equals the round
    // only if each check led to exactly one offer.
    ASSERT_TRUE(PumpUntil([&] { return markups.size() == static_cast<size_t>(round); })) << round;
  }
  const std::wstring product = m_brand->GetProductName(true);
  EXPECT_NE(markups[0].find(L"A required update of " + product + L" (5.0) is available."), std::wstring::npos)
      << _W2S(markups[0]);
  EXPECT_EQ(board.GetScore(L"bool.update.required", L""), L"1");
  EXPECT_EQ(Reasons(L"disconnectAgent"), (std::vector<std::wstring>{L"Update Required!", L"Update Required!"}));
  EXPECT_EQ(InstallerFolderFiles(), std::vector<std::string>{"5.0-setup.exe"});
  size_t downloads = 0;
  // The comparison adds 1 for each request of the installer and 0 for the version file's. Two
  // offers with one download show that the second used the file already in the folder.
  for (const std::string& request : Requests()) downloads += request == "/setup.exe";
  EXPECT_EQ(downloads, 1u);
  EXPECT_TRUE(runner.Commands().empty());
  EXPECT_TRUE(Reasons(L"request.agent.exit").empty());
}

// The installer's command by the process's engines and the package's kind (".msi" in any case).
TEST_F(UpgradeTest, TheInstallCommandFollowsTheEngineAndThePackageKind) {
  struct Case {
    const wchar_t* name;
    bool service;
    bool chained, elevated, viaServiceUpdate, msi;
    const wchar_t* exitReason;
  };
  const std::wstring log = m_registry->GetConfigFolder() + L"\\installer.log";
  // Without the service engine the command goes through the agent's elevated "-serviceUpdate".
  // With it the package is started directly, and only a plain .exe is not chained, which is also
  // the one case with its own exit reason.
  for (const Case& c : {Case{L"agent.msi", false, true, true, true, true, L"ExecuteUpgradeStep2-3"},
                        Case{L"Setup.exe", false, true, true, true, false, L"ExecuteUpgradeStep2-3"},
                        Case{L"agent.MsI", true, true, false, false, true, L"ExecuteUpgradeStep2-3"},
                        Case{L"setup.exe", true, false, false, false, false, L"ExecuteUpgradeStep2-2"}}) {
    SCOPED_TRACE(_W2S(c.name) + (c.service ? " with the service engine" : ""));
    runner.commands.clear();
    recorder.Clear();
    const CUpgradeContext context = Context(c.name, c.service);
    // Only the second step runs here, so what the first would have left is laid out by hand: the
    // folder, the package under its expected name and that name on the scoreboard. The old log is
    // added to see whether it is removed.
    const std::wstring path = InstallerPathFor(context.info);
    std::filesystem::create_directories(PosixOf(InstallerFolder()));
    std::ofstream(PosixOf(path)) << "installer";
    std::ofstream(PosixOf(log)) << "old log";
    board.SetInstallerFilename(path);
    ASSERT_TRUE(recorder.Sync(board));
    ExecuteUpgradeStep2(context);
    const std::vector<CInstallerCommand> commands = runner.Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].chained, c.chained);
    EXPECT_EQ(commands[0].elevated, c.elevated);
    // Built from the back to the front. For agent.msi without the service engine the four msiexec
    // arguments come first, then "msiexec" is put before them and "-serviceUpdate" before that.
    // For Setup.exe it is just the path behind "-serviceUpdate", and for setup.exe with the
    // service engine the list stays empty.
    std::vector<std::wstring> expected;
    if (c.msi) expected = {L"/i", path, L"/l*vx", log};
    if (c.viaServiceUpdate) {
      EXPECT_EQ(commands[0].program, GetModulePath());
      if (c.msi) expected.insert(expected.begin(), L"msiexec");
      else expected = {path};
      expected.insert(expected.begin(), L"-serviceUpdate");
    } else {
      EXPECT_EQ(commands[0].program, c.msi ? std::wstring(L"msiexec") : path);
    }
    EXPECT_EQ(commands[0].arguments, expected);
    // The old log survives only for an .exe run by the service engine, the one command that
    // neither names the log nor goes through "-serviceUpdate".
    EXPECT_EQ(std::filesystem::exists(PosixOf(log)), !c.msi && c.service) << "the old installer log goes";
    EXPECT_EQ(Reasons(L"request.agent.exit"), std::vector<std::wstring>{c.exitReason});
    EXPECT_EQ(Notified(L"service_stop").size(), 1u);
  }
  EXPECT_TRUE(Logged("Executing installer: "));
}

// A download that is refused, missing, cut short or not the named file is never run: the address goes to
// the browser unchanged and the agent exits; nothing is left in the folder.
TEST_F(UpgradeTest, ABadDownloadOpensTheBrowserAndNeverRuns) {
  WriteFileBytes("web/agent.msi", "installer bytes");
  struct Case {
    const char* what;
    std::wstring url;
    std::wstring sha256;
  };
  // Takes the port from behind the last colon of the HTTPS base, so the address differs from a
  // valid one only in its scheme.
  const std::wstring plain = L"http://127.0.0.1:" + base.substr(base.rfind(L':') + 1) + L"/agent.msi";
  for (const Case& c : {Case{"not https", plain, L""}, Case{"404", base + L"/missing.msi", L""},
                        Case{"cut short", base + L"/short", L""},
                        Case{"another file", base + L"/agent.msi", std::wstring(64, L'0')}}) {
    SCOPED_TRACE(c.what);
    recorder.Clear();
    CUpgradeContext context = Context(L"", false);
    context.info.url = c.url;
    context.info.sha256 = c.sha256;
    ExecuteUpgradeStep1(context);
    EXPECT_EQ(Reasons(L"request.agent.exit"), std::vector<std::wstring>{L"ExecuteUpgradeStep1"});
    // The launcher is a process of its own and may write its line after the step has returned.
    // Looking for this case's address in the last line keeps an earlier case's entry from passing.
    EXPECT_TRUE(WaitUntil([&] { return !LauncherLines().empty() && LauncherLines().back().find(_W2S(c.url)) != std::string::npos; },
                          std::chrono::seconds(10), "the browser"));
    EXPECT_TRUE(InstallerFolderFiles().empty());
    EXPECT_EQ(board.GetScore(L"bool.updater.downloading", L""), L"0");
    EXPECT_EQ(board.GetScore(L"filename.installer", L""), L"");
  }
  EXPECT_EQ(CountLogged("download failed -- updating via browser"), 4u);

  // At install time: no installer, one outside the folder, or one changed since its check.
  const std::wstring outside = m_registry->GetConfigFolder() + L"\\evil.exe";
  std::ofstream(PosixOf(outside)) << "evil";
  CUpgradeContext context = Context(L"agent.msi", false);
  context.info.sha256 = _S2W(Sha256Hex("installer bytes"));
  ExecuteUpgradeStep1(context);
  ASSERT_EQ(InstallerFolderFiles(), std::vector<std::string>{"4.3.1-agent.msi"});
  // Opening the stream truncates the file, so the package keeps its expected name and place but no
  // longer matches the digest in the context.
  std::ofstream(PosixOf(InstallerPathFor(context.info))) << "changed";
  // Each name must be turned down before anything is stopped or run: the exit reason is the
  // browser's "2-1", no service_stop is sent, and the runner stays without a command after all
  // three.
  for (const std::wstring& named : {std::wstring(), outside, InstallerPathFor(context.info)}) {
    SCOPED_TRACE(_W2S(named));
    recorder.Clear();
    board.SetInstallerFilename(named);
    ASSERT_TRUE(recorder.Sync(board));
    ExecuteUpgradeStep2(context);
    EXPECT_EQ(Reasons(L"request.agent.exit"), std::vector<std::wstring>{L"ExecuteUpgradeStep2-1"});
    EXPECT_TRUE(Notified(L"service_stop").empty());
  }
  EXPECT_TRUE(runner.Commands().empty());
  EXPECT_EQ(CountLogged("no upgrade file downloaded -- updating via browser"), 3u);
}

// The installer folder lies in the user's folder: swapped for a link to another folder, its clean-up
// deletes nothing there and the download writes nothing there (the update goes to the browser).
TEST_F(UpgradeTest, AnInstallerFolderSwappedForALinkGetsNothingDeletedOrWritten) {
  WriteFileBytes("web/agent.msi", "installer bytes");
  WriteFileBytes("elsewhere/keep.txt", "kept");
  // A link can't be created where something already exists, so the real folder has to go first.
  std::filesystem::remove_all(PosixOf(InstallerFolder()));
  std::filesystem::create_directory_symlink(Posix("elsewhere"), PosixOf(InstallerFolder()));
  CMainFrame::CleanInstallerFolder();
  EXPECT_EQ(ReadFileBytes("elsewhere/keep.txt"), "kept");
  ExecuteUpgradeStep1(Context(L"agent.msi", false));
  EXPECT_EQ(Reasons(L"request.agent.exit"), std::vector<std::wstring>{L"ExecuteUpgradeStep1"});
  // Lists the link's target itself, so a partly written download would show up as well as a
  // finished one.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Posix("elsewhere")))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(ReadFileBytes("elsewhere/keep.txt"), "kept");
  EXPECT_EQ(board.GetScore(L"filename.installer", L""), L"");
}

// Names are worked out from the version and address alone, so these tests use the plain frame
// fixture and start no servers.
class InstallerNameTest : public FrameTest {};

TEST_F(InstallerNameTest, TheInstallerIsNamedByVersionAndTheAddresssLastPart) {
  struct Case {
    const wchar_t* version;
    const wchar_t* url;
    const wchar_t* name;
  };
  // Only what follows the last slash of the address is used, and separators, blanks and signs such
  // as ";" and "&" each become "_". So "..\..\x y;&.msi" gives ".._.._x_y__.msi". The version is
  // treated alike, "../5" giving ".._5", so neither can lead out of the installer folder.
  for (const Case& c : {Case{L"4.3.1", L"https://d.test/dl/agent.msi", L"4.3.1-agent.msi"},
                        Case{L"5.0", L"agent.exe", L"5.0-agent.exe"},
                        Case{L"5.0", L"https://d.test/..\\..\\x y;&.msi", L"5.0-.._.._x_y__.msi"},
                        Case{L"../5", L"https://d.test/a", L".._5-a"}}) {
    CUpdateInformation info;
    info.version = c.version;
    info.url = c.url;
    EXPECT_EQ(InstallerPathFor(info), InstallerFolder() + L"\\" + c.name) << _W2S(c.url);
  }
}

}  // namespace
}  // namespace tarvo::test
