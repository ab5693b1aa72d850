// Writes the account of a trial run into the agent's stores, as the service role reads them: the
// configuration (user name, password, the server as the cluster's pool host, the pinned certificate
// thumbprint, the log level, the service's files folder), the client id in the credential store, and,
// when the port is not 0, that port alone ("AltPort"). The environment (TARVO_DRIVE_C,
// TARVO_STATE_DIR, ...) names the sandbox to write into.
//
//   tarvo_run_setup <host> <port> <thumbprint> <user> <password> <client id>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Core/PlatformSupport.h"
#include "Core/RegistryKey.h"
#include "Core/StringUtil.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/ServerAddresses.h"
#include "config/TarvoClientSettings.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <host> <port> <thumbprint> <user> <password> <client id>\n", argv[0]);
    return 2;
  }
  const std::wstring host = _S2W(argv[1]);
  const int port = std::atoi(argv[2]);
  const std::wstring thumbprint = _S2W(argv[3]), user = _S2W(argv[4]), password = _S2W(argv[5]),
                     clientId = _S2W(argv[6]);
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "tarvo_run_setup: %s is no port\n", argv[2]);
    return 2;
  }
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
