// Writes the account of a trial run into the agent's stores, as the service role reads them: the
// configuration (user name, password, the server as the cluster's pool host, the pinned certificate
// thumbprint, the log level, the service's files folder), the client id in the credential store, and,
// when the port is not 0, that port alone ("AltPort"). The environment (TARVO_DRIVE_C,
// TARVO_STATE_DIR, ...) names the sandbox to write into. The password is never an argument (any local
// user sees the arguments of a process): it is the first line of standard input, or of the file named
// with --password-file.
//
//   printf '%s\n' "$password" | tarvo_run_setup <host> <port> <thumbprint> <user> <client id>
//   tarvo_run_setup --password-file <file> <host> <port> <thumbprint> <user> <client id>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Core/PlatformSupport.h"
#include "Core/RegistryKey.h"
#include "Core/StringUtil.h"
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
               "usage: %s [--password-file <file>] <host> <port> <thumbprint> <user> <client id>\n"
               "  the password is the first line of standard input, or of the file\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* passwordFile = nullptr;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--password-file") == 0) {
    passwordFile = argv[2];
    first = 3;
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
  auto platform = std::make_unique<PlatformSupport>();
  platform->SetImplementation(new CPlatformWindowsStd);
  auto brand = std::make_unique<CBrandLoader>();
  brand->SetServiceRole(true);
  brand->LoadBrand();
  {
    TarvoClientSettings settings(true);
    settings.Init();
    CClientConfiguration configuration;
    configuration.Bind(L"", false);
    SetServiceSettings(&configuration);
    configuration.SetValue(L"username", user, false);
    configuration.SetPassword(password);
    configuration.SetCluster(L"run.local", host);
    configuration.SetValue(L"server_thumbprints", thumbprint, false);
    configuration.SetValue(L"loglevel", L"5", false);
    configuration.SetValue(L"$MyFiles", L"C:\\ServiceFiles", false);
    configuration.OnMaintenanceTimer(L"");  // saves the changed values
    settings.SetClientID(clientId);
    SaveClientID(settings, user);
    const bool portWritten =
        port == 0 || CRegistryKey(settings.GetAgentLocation()).SetValue(static_cast<DWORD>(port), L"AltPort");
    SetServiceSettings(nullptr);
    if (!portWritten) {
      std::fprintf(stderr, "tarvo_run_setup: the port could not be written\n");
      return 1;
    }
  }
  brand.reset();
  ShutdownPlatformSupport();
  platform.reset();
  PlatformSupport::m_pSingleton = nullptr;
  return 0;
}
