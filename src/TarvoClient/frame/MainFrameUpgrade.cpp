// The update check of the frame, the installer's download and the install (see MainFrameUpgrade.h).
#include "frame/MainFrameUpgrade.h"

#include <atomic>
#include <cwctype>

#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/StringUtil.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "config/TarvoClientSettings.h"
#include "config/WebServices.h"
#include "frame/MainFrame.h"
#include "scoreboard/TarvoScoreboard.h"
#include "frame/UpdateDialog.h"
#include "wincrypt.h"

namespace {

// The most an installer's download may be: far more than the agent's installer, bounded all the same,
// so that a server cannot fill the disk.
constexpr uint64_t kMaxInstallerBytes = 1ull << 30;

std::atomic<IInstallerRunner*> g_installerRunner{nullptr};
std::atomic<DWORD> g_upgradePause{1000};
// How long the download step waits for the scoreboard to take in the installer's path (a pass normally
// takes microseconds).
constexpr DWORD kScoresAppliedWaitMs = 10000;

class CUpgradeStep1Request : public IRequest {
 public:
  explicit CUpgradeStep1Request(CUpgradeContext context) : m_context(std::move(context)) {}
  void Execute(HANDLE) override { ExecuteUpgradeStep1(m_context); }
  const char* GetName() override { return "UpgradeStep1"; }

 private:
  CUpgradeContext m_context;
};

class CUpgradeRequest : public IRequest {
 public:
  explicit CUpgradeRequest(CUpgradeContext context) : m_context(std::move(context)) {}
  void Execute(HANDLE) override { ExecuteUpgradeStep2(m_context); }
  const char* GetName() override { return "reqUpgrade"; }

 private:
  CUpgradeContext m_context;
};

bool IsHttpsAddress(const std::wstring& url) { return url.size() > 8 && EqualsNoCase(url.substr(0, 8), L"https://"); }

bool IsMsiPackage(const std::wstring& path) {
  return path.size() >= 4 && EqualsNoCase(path.substr(path.size() - 4), L".msi");
}

// The file's SHA-256 in lower-case hex; empty when it cannot be read.
std::wstring FileSha256(const std::wstring& path) {
  HANDLE file = OpenFileForRead(path, 0);
  if (file == INVALID_HANDLE_VALUE) return std::wstring();
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  std::wstring hex;
  if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
      CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
    BYTE chunk[65536];
    DWORD count = 0;
    bool read = true;
    while ((read = ReadFile(file, chunk, sizeof chunk, &count, nullptr) != FALSE) && count > 0)
      CryptHashData(hash, chunk, count, 0);
    BYTE value[32];
    DWORD size = sizeof value;
    if (read && CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0)) {
      static const wchar_t kDigits[] = L"0123456789abcdef";
      for (DWORD i = 0; i < size; ++i) {
        hex += kDigits[value[i] >> 4];
        hex += kDigits[value[i] & 15];
      }
    }
  }
  if (hash) CryptDestroyHash(hash);
  if (provider) CryptReleaseContext(provider, 0);
  CloseHandle(file);
  return hex;
}

// The installer at the path is the update's: a file directly in the installer folder with the name
// the download gave it and, where the version file named one, the SHA-256 it named.
bool IsInstallerOfUpdate(const std::wstring& path, const CUpdateInformation& info, std::wstring& reason) {
  const std::wstring folder = InstallerFolder();
  if (folder.empty() || !EqualsNoCase(path, InstallerPathFor(info))) {
    reason = L"not the update's installer: " + path;
    return false;
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    reason = L"no installer file: " + path;
    return false;
  }
  if (!info.sha256.empty() && !EqualsNoCase(FileSha256(path), info.sha256)) {
    reason = L"installer's SHA-256 differs from the version file's: " + path;
    return false;
  }
  return true;
}

// The browser fallback: the download address goes to the browser unchanged, and the agent exits.
void UpdateViaBrowser(const CUpgradeContext& context, const wchar_t* line, const wchar_t* reason) {
  LogClient(L"Mfr").Info(line);
  ShellOpen(context.info.url);
  Sleep(g_upgradePause.load());
  if (context.scoreboard) context.scoreboard->RequestAgentExit(reason);
}

// Downloads the address into the path through "<path>.part", renamed only once it arrived whole (and
// matched the version file's SHA-256 where it named one). Only https addresses, whose certificates the
// layer verifies, are asked for. Both names are the agent's own files, reached as MoveOwnerOnlyFile
// reaches them (the installer folder lies in the user's folder).
bool DownloadInstaller(const CUpdateInformation& info, const std::wstring& path) {
  LogClient log(L"Mfr");
  if (!IsHttpsAddress(info.url)) {
    log.Error(L"installer address refused, not https: " + _S2W(WebServices::UrlWithoutQuery(_W2S(info.url))));
    return false;
  }
  const std::wstring part = path + L".part";
  if (!WebServices::DownloadFile(info.url, part, true, kMaxInstallerBytes)) {
    DeleteOwnerOnlyFile(part);
    return false;
  }
  if (!info.sha256.empty() && !EqualsNoCase(FileSha256(part), info.sha256)) {
    log.Error(L"downloaded installer's SHA-256 differs from the version file's: " + part);
    DeleteOwnerOnlyFile(part);
    return false;
  }
  if (!MoveOwnerOnlyFile(part, path, 0)) {
    log.LastError(L"installer not renamed: " + part);
    DeleteOwnerOnlyFile(part);
    return false;
  }
  return true;
}

void RunInstaller(const CInstallerCommand& command) {
  IInstallerRunner* runner = g_installerRunner.load();
  if (runner) runner->Run(command);
  else LogClient(L"Mfr").Error(L"no installer runner: " + command.program);
}

}  // namespace

void SetInstallerRunner(IInstallerRunner* runner) { g_installerRunner = runner; }
void SetUpgradePauseForTests(DWORD milliseconds) { g_upgradePause = milliseconds; }

std::wstring InstallerFolder() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  std::wstring folder = settings ? settings->GetConfigFolder() : std::wstring();
  if (folder.empty()) return folder;
  if (folder.back() != L'\\') folder += L'\\';
  return folder + L"MSI";
}

std::wstring InstallerPathFor(const CUpdateInformation& info) {
  const size_t slash = info.url.rfind(L'/');
  std::wstring name = info.version + L"-" + (slash == std::wstring::npos ? info.url : info.url.substr(slash + 1));
  for (wchar_t& c : name) {
    const bool plain = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
                       c == L'.' || c == L'_' || c == L'-';
    if (!plain) c = L'_';
  }
  const std::wstring folder = InstallerFolder();
  return folder.empty() ? std::wstring() : folder + L"\\" + name;
}

void ExecuteUpgradeStep1(const CUpgradeContext& context) {
  const std::wstring path = InstallerPathFor(context.info);
  if (path.empty()) return;
  if (!FileExistsLong(path)) {
    CMainFrame::CleanInstallerFolder();
    if (context.scoreboard) context.scoreboard->SetUpdaterDownloading(true);
    const bool downloaded = DownloadInstaller(context.info, path);
    if (context.scoreboard) context.scoreboard->SetUpdaterDownloading(false);
    if (!downloaded) {
      UpdateViaBrowser(context, L"download failed -- updating via browser", L"ExecuteUpgradeStep1");
      return;
    }
  }
  if (context.scoreboard) {
    context.scoreboard->SetInstallerFilename(path);
    context.scoreboard->SetVersionUpdate(context.info.message);
    // The install step reads the installer's path back from the scoreboard: it is there before the
    // update is offered, however soon the offer is taken.
    context.scoreboard->WaitUntilApplied(kScoresAppliedWaitMs);
  }
  if (context.frame) PostMessageW(context.frame, WM_FRAME_UPDATE_READY, 0, 0);
}

void ExecuteUpgradeStep2(const CUpgradeContext& context) {
  LogClient log(L"Mfr");
  const std::wstring installer = context.scoreboard ? context.scoreboard->GetInstallerFilename() : std::wstring();
  if (installer.empty()) {
    UpdateViaBrowser(context, L"no upgrade file downloaded -- updating via browser", L"ExecuteUpgradeStep2-1");
    return;
  }
  // The score names the file to run with full rights: only the update's own, whole installer is run.
  std::wstring reason;
  if (!IsInstallerOfUpdate(installer, context.info, reason)) {
    log.Error(L"installer refused, " + reason);
    UpdateViaBrowser(context, L"no upgrade file downloaded -- updating via browser", L"ExecuteUpgradeStep2-1");
    return;
  }
  context.scoreboard->RequestServiceStop();
  Sleep(g_upgradePause.load());
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  const std::wstring logPath = (settings ? settings->GetConfigFolder() : std::wstring()) + L"\\installer.log";
  const bool msi = IsMsiPackage(installer);
  CInstallerCommand command;
  if (!context.isService) {
    // A separate service runs the engine: the agent's own "-serviceUpdate" stops it and starts the
    // installer with full rights.
    DeleteOwnerOnlyFile(logPath);
    command.elevated = true;
    command.program = GetModulePath();
    command.arguments = {L"-serviceUpdate"};
    if (msi) command.arguments.insert(command.arguments.end(), {L"msiexec", L"/i", installer, L"/l*vx", logPath});
    else command.arguments.push_back(installer);
  } else if (!msi) {
    context.scoreboard->RequestAgentExit(L"ExecuteUpgradeStep2-2");
    log.Info(L"Executing installer: " + installer);
    command.chained = false;
    command.program = installer;
    RunInstaller(command);
    return;
  } else {
    DeleteOwnerOnlyFile(logPath);
    command.program = L"msiexec";
    command.arguments = {L"/i", installer, L"/l*vx", logPath};
  }
  RunInstaller(command);
  context.scoreboard->RequestAgentExit(L"ExecuteUpgradeStep2-3");
}

void CMainFrame::CheckForUpdate(bool* required) {
  CUpdateChecker().CheckForUpdate(m_updateInfo);
  const bool isRequired = m_updateInfo.state == 2;
  if (required) *required = isRequired;
  CTarvoScoreboard* scoreboard = Scoreboard();
  if (isRequired && scoreboard) {
    scoreboard->SetUpdateRequired();
    scoreboard->RequestAgentDisconnect(L"Update Required!");
  }
  if (m_updateInfo.state != 0) {
    CUpgradeContext context{m_hWnd, scoreboard, m_host && m_host->IsService(), m_updateInfo};
    PostGlobalRequest(new CUpgradeStep1Request(std::move(context)));
  }
}

void CMainFrame::CheckForUpdateDiscarded() {
  CUpdateInformation scratch;
  CUpdateChecker().CheckForUpdate(scratch);
}

LRESULT CMainFrame::OnUpdateReady() {
  if (m_tracker.ShowRegisteredDialog(L"CUpdateDialog")) return 0;
  m_upgradeNotePending = true;
  OnShowMainWindow();
  CUpdateDialog dialog(m_updateInfo, m_hWnd);
  m_tracker.RegisterDialog(L"CUpdateDialog", &dialog);
  if (dialog.DoModal() == IDOK) {
    LogClient(L"Mfr").Info(L"Starting silent update request");
    CUpgradeContext context{m_hWnd, Scoreboard(), m_host && m_host->IsService(), m_updateInfo};
    PostGlobalRequest(new CUpgradeRequest(std::move(context)));
  }
  m_tracker.UnregisterDialog(L"CUpdateDialog");
  return 0;
}
