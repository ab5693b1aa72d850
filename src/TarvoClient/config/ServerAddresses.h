// The addresses the agent talks to, derived from the client settings (deployment, host prefixes, agent
// key overrides), the brand's address table and the agent configuration's cluster overrides, and the
// account operations that need both the client settings and a configuration.
//
//   std::wstring host = GetConnectHost(*TarvoClientSettings::Instance(), *g_Settings());
//
// The service domain and the local development host ("local" deployment) are settings of the build:
// TARVO_SERVICE_DOMAIN and TARVO_LOCAL_HOST.
#pragma once

#include <string>

class TarvoClientSettings;
class CClientConfiguration;

// The server host: the local host, else the brand's, else "client." + host prefix + service domain.
std::wstring GetServerHost(TarvoClientSettings& settings);
// The host to connect to: the local host, else the configuration's "cluster_clientpool", else the
// server host when it names a server (the brand gives one, or the build names the service domain);
// empty when no server host is configured (the neutral brand): then nothing is looked up or connected.
std::wstring GetConnectHost(TarvoClientSettings& settings, CClientConfiguration& configuration);
// The web site's address; a request for a non-secure address reports the check "secure" and is served.
std::wstring GetWebUrl(TarvoClientSettings& settings, CClientConfiguration& configuration, bool secure);
// The web services' address; "WebServices" of the agent key wins, unchanged.
std::wstring GetWebServicesUrl(TarvoClientSettings& settings);
// The update check's address; "Version URL" of the agent key wins, unchanged.
std::wstring GetVersionUrl(TarvoClientSettings& settings, bool beta);
// Whether a web address that came from the server may be shown to the user: an "https://" address
// (any case) without user information whose host is the server host, the web site's host, the service
// domain or a host under it (hosts compared ignoring case, a port allowed). configuration may be null.
bool IsServiceWebAddress(TarvoClientSettings& settings, CClientConfiguration* configuration, const std::wstring& url);
// Writes the in-memory client id into the credential store of the server host and the user. True.
bool SaveClientID(TarvoClientSettings& settings, const std::wstring& userName);
// Sets the configuration's desktop name to the computer name and "print_enable" to true.
void ApplySetupDefaults(TarvoClientSettings& settings, CClientConfiguration& configuration);
