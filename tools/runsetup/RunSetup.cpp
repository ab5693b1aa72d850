// Writes the account of a trial run into the agent's stores, as the service role reads them: the
// configuration (user name, password, the server as the cluster's pool host, the pinned certificate
// thumbprint, the log level, the service's files folder), the client id in the credential store, and,
// when the port is not 0, that port alone ("AltPort"). The environment (TARVO_DRIVE_C,
// TARVO_STATE_DIR, ...) names the sandbox to write into. The password is never an argument (any local
// user sees the arguments of a process): it is the first line of standard input, or of the file named
// with --password-file.
// With --backup-folder the backup configuration selects that folder (a Windows path, e.g.
// C:\Users\trial\Sample) and nothing else; with --push-pacing the file push manager passes every
// MS milliseconds and looks at a new push request after SECONDS (the run's test server answers at once);
// with --projects-folder the projects folder of two-way sync is that folder (a Windows path), the
// project defaults count as configured and new projects are subscribed automatically; with
// --sync-deletes the sync library asks to confirm local deletes from THRESHOLD files on (the setting
// "sync_delete_confirm_threshold") and collects them for SECONDS (instead of 10) before it sends them;
// with --logging-filter the log leaves out the channels named (the setting "logging_filter", e.g.
// "FPM,CPI": the push manager's list and the push items' states, which a pass over thousands of files
// writes by the thousand); with --room-wait a project download refused for want of room looks for room
// again after SECONDS (instead of 30); with --recovery-wait a project's recovery check waits SECONDS for
// the scanner (instead of 10 on a wake and 20 between looks); with --own-service-role the account goes into the signed-in user's stores
// instead, which an interactive agent that finds no Windows service reads for the service role it then
// runs itself (its files stay in the user's folders).
//
// With --deployment only what an installation brings before any account is written, for a run whose
// account the agent's own set-up links (its web API giving the identity and the server): the pinned
// thumbprint and the log level (in the service's configuration and the user's, for an interactive agent
// that runs the service role itself), the web API's address ("WebServices" of both roles) and the
// service's files folder; no password is read.
//
//   printf '%s\n' "$password" | tarvo_run_setup <host> <port> <thumbprint> <user> <client id>
//   tarvo_run_setup --deployment <thumbprint> <web API address>
//   tarvo_run_setup --password-file <file> <host> <port> <thumbprint> <user> <client id>
//   tarvo_run_setup [--backup-folder <folder>] [--push-pacing <ms> <seconds>] [--projects-folder <folder>]
//                   [--sync-deletes <threshold> <seconds>] [--logging-filter <channels>]
//                   [--room-wait <seconds>] [--recovery-wait <seconds>] [--own-service-role] ... <host> ...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Core/FileTools.h"
#include "Core/PlatformSupport.h"
#include "Core/RegistryKey.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XmlWriter.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/ServerAddresses.h"
#include "config/TarvoClientSettings.h"

namespace {

// The first line of the stream without its line end; false when there is none or it is empty.
bool ReadFirstLine(std::FILE* in, std::string& line) {
  line.clear();
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, in)) {
    line += chunk;
    if (!line.empty() && line.back() == '\n') break;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return !line.empty();
}

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--password-file <file>] [--backup-folder <folder>] [--push-pacing <ms> <seconds>]\n"
               "          [--projects-folder <folder>] [--sync-deletes <threshold> <seconds>]\n"
               "          [--logging-filter <channels>] [--room-wait <seconds>] [--recovery-wait <seconds>]\n"
               "          [--own-service-role]\n"
               "          <host> <port> <thumbprint> <user> <client id>\n"
               "       %s --deployment <thumbprint> <web API address>\n"
               "  the password is the first line of standard input, or of the file\n",
               program, program);
  return 2;
}

// The backup configuration that selects the one folder: the drive's volume element holding one folder
// element per component, the last one included (state 1).
bool WriteBackupConfiguration(const std::wstring& path, const std::wstring& folder) {
  std::vector<std::wstring> parts;
  SplitStringToVector(folder, L"\\", parts);
  if (folder.size() < 3 || folder[1] != L':' || parts.size() < 2) return false;
  try {
    CreateFolderForFile(path);
    CSecureUtf8Stream out(path);
    CXmlWriter writer(out, false, false);
    writer.StartElement(std::wstring(L"configuration"), true);
    writer.StartElement(std::wstring(L"folder-config"), true);
    writer.StartElement(std::wstring(L"volume"), false);
    writer.WriteAttribute(std::wstring(L"name"), folder.substr(0, 2) + L"\\");
    writer.CloseStartTag();
    for (size_t i = 1; i < parts.size(); ++i) {
      writer.StartElement(std::wstring(L"folder"), false);
      writer.WriteAttribute(std::wstring(L"name"), parts[i]);
      if (i + 1 == parts.size()) writer.WriteAttribute(std::wstring(L"state"), static_cast<int64_t>(1));
      writer.CloseStartTag();
    }
    for (size_t i = 1; i < parts.size(); ++i) writer.EndElement();
    writer.EndElement();
    writer.EndElement();
    writer.EndElement();
    out.Close();
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

// The process objects the service role's stores are reached through: the layer's support and the
// service role's brand, ended in reverse order of making.
class CServiceRoleScope {
 public:
  CServiceRoleScope() : m_platform(std::make_unique<PlatformSupport>()) {
    m_platform->SetImplementation(new CPlatformWindowsStd);
    m_brand = std::make_unique<CBrandLoader>();
    m_brand->SetServiceRole(true);
    m_brand->LoadBrand();
  }
  ~CServiceRoleScope() {
    m_brand.reset();
    ShutdownPlatformSupport();
    m_platform.reset();
    PlatformSupport::m_pSingleton = nullptr;
  }
  CServiceRoleScope(const CServiceRoleScope&) = delete;
  CServiceRoleScope& operator=(const CServiceRoleScope&) = delete;

 private:
  std::unique_ptr<PlatformSupport> m_platform;
  std::unique_ptr<CBrandLoader> m_brand;
};

// The deployment of a run without an account (see the top of the file); 0 when all of it was written.
int WriteDeployment(const std::wstring& thumbprint, const std::wstring& webApi) {
  CServiceRoleScope scope;
  bool written = true;
  // The service's configuration, and the signed-in user's, which an interactive agent that finds no
  // Windows service reads for the service role it then runs itself.
  for (const bool service : {true, false}) {
    TarvoClientSettings settings(service);
    settings.Init();
    CClientConfiguration configuration;
    configuration.Bind(L"", false);
    if (service) SetServiceSettings(&configuration);
    else SetClientSettings(&configuration);
    configuration.SetValue(L"server_thumbprints", thumbprint, false);
    configuration.SetValue(L"loglevel", L"5", false);
    if (service) configuration.SetValue(L"$MyFiles", L"C:\\ServiceFiles", false);
    configuration.OnMaintenanceTimer(L"");  // saves the changed values
    // The role's agent key names the web API.
    written = CRegistryKey(settings.GetAgentLocation()).SetValue(webApi, L"WebServices") && written;
    SetServiceSettings(nullptr);
    SetClientSettings(nullptr);
  }
  if (!written) std::fprintf(stderr, "tarvo_run_setup: the web API's address could not be written\n");
  return written ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--deployment") == 0) return WriteDeployment(_S2W(argv[2]), _S2W(argv[3]));
  const char* passwordFile = nullptr;
  const char* backupFolder = nullptr;
  const char* projectsFolder = nullptr;
  const char* loggingFilter = nullptr;
  int pacingMilliseconds = -1, pacingSeconds = -1;
  const char* deleteThreshold = nullptr;
  int deleteQuietSeconds = -1;
  int roomWaitSeconds = -1;
  int recoveryWaitSeconds = -1;
  bool service = true;
  int first = 1;
  while (first < argc && std::strncmp(argv[first], "--", 2) == 0) {
    if (first + 1 < argc && std::strcmp(argv[first], "--password-file") == 0) {
      passwordFile = argv[first + 1];
      first += 2;
    } else if (first + 1 < argc && std::strcmp(argv[first], "--backup-folder") == 0) {
      backupFolder = argv[first + 1];
      first += 2;
    } else if (first + 1 < argc && std::strcmp(argv[first], "--logging-filter") == 0) {
      loggingFilter = argv[first + 1];
      first += 2;
    } else if (first + 1 < argc && std::strcmp(argv[first], "--projects-folder") == 0) {
      projectsFolder = argv[first + 1];
      first += 2;
    } else if (first + 2 < argc && std::strcmp(argv[first], "--sync-deletes") == 0) {
      deleteThreshold = argv[first + 1];
      deleteQuietSeconds = std::atoi(argv[first + 2]);
      first += 3;
    } else if (first + 1 < argc && std::strcmp(argv[first], "--room-wait") == 0) {
      roomWaitSeconds = std::atoi(argv[first + 1]);
      first += 2;
    } else if (first + 1 < argc && std::strcmp(argv[first], "--recovery-wait") == 0) {
      recoveryWaitSeconds = std::atoi(argv[first + 1]);
      first += 2;
    } else if (std::strcmp(argv[first], "--own-service-role") == 0) {
      service = false;
      first += 1;
    } else if (first + 2 < argc && std::strcmp(argv[first], "--push-pacing") == 0) {
      pacingMilliseconds = std::atoi(argv[first + 1]);
      pacingSeconds = std::atoi(argv[first + 2]);
      first += 3;
    } else {
      return Usage(argv[0]);
    }
  }
  if (argc - first != 5) return Usage(argv[0]);
  const std::wstring host = _S2W(argv[first]);
  const int port = std::atoi(argv[first + 1]);
  const std::wstring thumbprint = _S2W(argv[first + 2]), user = _S2W(argv[first + 3]),
                     clientId = _S2W(argv[first + 4]);
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "tarvo_run_setup: %s is no port\n", argv[first + 1]);
    return 2;
  }
  std::string passwordText;
  std::FILE* source = passwordFile ? std::fopen(passwordFile, "rb") : stdin;
  if (!source) {
    std::fprintf(stderr, "tarvo_run_setup: the password file %s cannot be read\n", passwordFile);
    return 2;
  }
  const bool havePassword = ReadFirstLine(source, passwordText);
  if (passwordFile) std::fclose(source);
  if (!havePassword) {
    std::fprintf(stderr, "tarvo_run_setup: no password in %s\n", passwordFile ? passwordFile : "standard input");
    return 2;
  }
  const std::wstring password = _S2W(passwordText);
  passwordText.assign(passwordText.size(), '\0');
  CServiceRoleScope scope;
  {
    TarvoClientSettings settings(service);
    settings.Init();
    CClientConfiguration configuration;
    configuration.Bind(L"", false);
    if (service) SetServiceSettings(&configuration);
    else SetClientSettings(&configuration);
    configuration.SetValue(L"username", user, false);
    configuration.SetPassword(password);
    configuration.SetCluster(L"run.local", host);
    configuration.SetValue(L"server_thumbprints", thumbprint, false);
    configuration.SetValue(L"loglevel", L"5", false);
    if (loggingFilter) configuration.SetValue(L"logging_filter", _S2W(loggingFilter), false);
    if (service) configuration.SetValue(L"$MyFiles", L"C:\\ServiceFiles", false);
    if (projectsFolder) {
      configuration.SetValue(L"projects_folderpath", _S2W(projectsFolder), false);
      configuration.SetBool(L"projects_defaults", true);
      configuration.SetInt(L"projects_subscription", 1);
    }
    if (deleteThreshold) configuration.SetValue(L"sync_delete_confirm_threshold", _S2W(deleteThreshold), false);
    configuration.OnMaintenanceTimer(L"");  // saves the changed values
    settings.SetClientID(clientId);
    SaveClientID(settings, user);
    const bool portWritten =
        port == 0 || CRegistryKey(settings.GetAgentLocation()).SetValue(static_cast<DWORD>(port), L"AltPort");
    bool pacingWritten = true;
    if (pacingMilliseconds >= 0 && pacingSeconds >= 0) {
      CRegistryKey agent(settings.GetAgentLocation());
      pacingWritten = agent.SetValue(static_cast<DWORD>(pacingMilliseconds), L"TrialPushPassMs") &&
                      agent.SetValue(static_cast<DWORD>(pacingSeconds), L"TrialPushDelay");
    }
    const struct {
      int seconds;
      const wchar_t* name;
    } waits[] = {{deleteQuietSeconds, L"TrialDeleteQuietSeconds"},
                 {roomWaitSeconds, L"TrialRoomWaitSeconds"},
                 {recoveryWaitSeconds, L"TrialRecoveryWaitSeconds"}};
    for (const auto& wait : waits) {
      if (wait.seconds > 0)
        pacingWritten =
            CRegistryKey(settings.GetAgentLocation()).SetValue(static_cast<DWORD>(wait.seconds), wait.name) &&
            pacingWritten;
    }
    // The service's configuration folder, as the service finds it from "$MyFiles".
    if (service) settings.SetConfigFolder(L"C:\\ServiceFiles");
    const bool backupWritten =
        !backupFolder || WriteBackupConfiguration(settings.GetBackupCfgPath(), _S2W(backupFolder));
    SetServiceSettings(nullptr);
    SetClientSettings(nullptr);
    if (!portWritten || !pacingWritten) {
      std::fprintf(stderr, "tarvo_run_setup: the port, the push pacing or the sync library's waits could not be written\n");
      return 1;
    }
    if (!backupWritten) {
      std::fprintf(stderr, "tarvo_run_setup: the backup configuration for %s could not be written\n", backupFolder);
      return 1;
    }
  }
  return 0;
}
