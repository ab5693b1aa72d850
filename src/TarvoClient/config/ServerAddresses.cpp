/*
 * Works out the host names and web addresses by asking several sources in a fixed order and
 * returning the first answer. The order differs between functions, so a source that wins in one
 * may lose in another. Addresses built from the service domain are the last resort. The check of a
 * web address reuses the server host and web site results, so a change to either also changes
 * which addresses are accepted. No results are cached here.
 */
#include "config/ServerAddresses.h"

#include "Core/Check.h"
#include "Core/PlatformSupport.h"
#include "Core/StringUtil.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/CredentialStore.h"
#include "config/TarvoClientSettings.h"

// A build that names no service domain has a placeholder, under which no server can be reached.
#ifdef TARVO_SERVICE_DOMAIN
constexpr bool kBuildNamesServiceDomain = true;
#else
#define TARVO_SERVICE_DOMAIN L"tarvo.example"
constexpr bool kBuildNamesServiceDomain = false;
#endif
#ifndef TARVO_LOCAL_HOST
#define TARVO_LOCAL_HOST L"localhost"
#endif

namespace {

bool IsLocal(TarvoClientSettings& settings) { return settings.GetDeploymentString() == L"local"; }

// The brand's address of the kind, when it gives one.
bool BrandAddress(TarvoClientSettings& settings, int kind, bool secure, std::wstring& address) {
  if (!Brand()) return false;
  // Null and empty text both count as no address and leave the output untouched, so callers fall
  // through to their next source.
  const wchar_t* text = Brand()->GetAddress(kind, settings.GetDeploymentString(), secure);
  if (!text || !*text) return false;
  address = text;
  return true;
}

bool AgentValue(TarvoClientSettings& settings, const wchar_t* name, std::wstring& value) {
  PlatformSupport* platform = PlatformSupport::m_pSingleton;
  return platform && platform->ReadString(settings.GetAgentLocation(), name, value);
}

// The host of an address of the scheme ("https://"), without its port; empty when the address has
// another scheme, user information or no host.
std::wstring HostOf(const std::wstring& url, const std::wstring& scheme) {
  if (url.size() <= scheme.size() || !EqualsNoCase(url.substr(0, scheme.size()), scheme)) return L"";
  const size_t end = url.find_first_of(L"/?#\\", scheme.size());
  std::wstring authority = url.substr(scheme.size(), end == std::wstring::npos ? std::wstring::npos : end - scheme.size());
  if (authority.find(L'@') != std::wstring::npos) return L"";
  const size_t colon = authority.find(L':');
  if (colon != std::wstring::npos) authority.resize(colon);
  return authority;
}

// Whether host is domain or lies under it, ignoring case.
bool IsHostIn(const std::wstring& host, const std::wstring& domain) {
  if (host.empty() || domain.empty()) return false;
  if (EqualsNoCase(host, domain)) return true;
  return host.size() > domain.size() + 1 && host[host.size() - domain.size() - 1] == L'.' &&
         EqualsNoCase(host.substr(host.size() - domain.size()), domain);
}

}  // namespace

bool IsServiceWebAddress(TarvoClientSettings& settings, CClientConfiguration* configuration, const std::wstring& url) {
  const std::wstring host = HostOf(url, L"https://");
  if (host.empty()) return false;
  if (IsHostIn(host, TARVO_SERVICE_DOMAIN) || EqualsNoCase(host, GetServerHost(settings))) return true;
  if (!configuration) return false;
  const std::wstring web = GetWebUrl(settings, *configuration, true);
  return EqualsNoCase(host, HostOf(web, L"https://")) || EqualsNoCase(host, HostOf(web, L"http://"));
}

std::wstring GetServerHost(TarvoClientSettings& settings) {
  if (IsLocal(settings)) return TARVO_LOCAL_HOST;
  std::wstring address;
  if (BrandAddress(settings, addressServerHost, false, address)) return address;
  // No dot is added after the prefix, so it must bring its own: "eu." gives "client.eu." before
  // the domain.
  return L"client." + settings.GetHostPrefix() + TARVO_SERVICE_DOMAIN;
}

std::wstring GetConnectHost(TarvoClientSettings& settings, CClientConfiguration& configuration) {
  if (IsLocal(settings)) return TARVO_LOCAL_HOST;
  std::wstring pool;
  if (configuration.GetClusterClientPool(pool)) return pool;
  // Only a host that names a server: the brand's, or one under the service domain of the build. The
  // host derived from the placeholder domain would only be looked up in vain.
  std::wstring address;
  // The address fetched here only shows that the brand has one; GetServerHost reads it again.
  if (!kBuildNamesServiceDomain && !BrandAddress(settings, addressServerHost, false, address)) return L"";
  return GetServerHost(settings);
}

std::wstring GetWebUrl(TarvoClientSettings& settings, CClientConfiguration& configuration, bool secure) {
  Check(secure, "secure", 1095, "TarvoClientSettings");
  std::wstring address;
  // For such a brand its site comes before even the cluster domain and the local host; other
  // brands are asked only after both.
  if (IsVarBrand() && BrandAddress(settings, addressWebsite, secure, address)) return address;
  std::wstring domain;
  if (configuration.GetClusterDomain(domain)) return L"https://" + domain + L"/";
  if (IsLocal(settings)) return std::wstring(L"https://") + TARVO_LOCAL_HOST + L":8080/";
  if (BrandAddress(settings, addressWebsite, secure, address)) return address;
  return (secure ? L"https://" : L"http://") + settings.GetWebHostPrefix() + TARVO_SERVICE_DOMAIN + L"/";
}

std::wstring GetWebServicesUrl(TarvoClientSettings& settings) {
  std::wstring value;
  if (AgentValue(settings, L"WebServices", value)) return value;
  // Here the local deployment comes before the cluster domain, the reverse of GetWebUrl.
  if (IsLocal(settings)) return std::wstring(L"https://") + TARVO_LOCAL_HOST + L":8080/";
  std::wstring domain;
  if (CClientConfiguration* configuration = g_Settings())
    if (configuration->GetClusterDomain(domain)) return L"https://" + domain + L"/";
  if (BrandAddress(settings, addressWebServices, true, value)) return value;
  return L"https://" + settings.GetWebHostPrefix() + TARVO_SERVICE_DOMAIN + L"/";
}

std::wstring GetVersionUrl(TarvoClientSettings& settings, bool beta) {
  const std::wstring file = beta ? L"betaver.txt" : L"ver-43.txt";
  std::wstring value;
  if (AgentValue(settings, L"Version URL", value)) return value;
  if (IsLocal(settings)) return std::wstring(L"https://") + TARVO_LOCAL_HOST + L":8080/update/" + file;
  if (BrandAddress(settings, beta ? addressBetaVersionFile : addressVersionFile, false, value)) return value;
  std::wstring code;
  // The brand code becomes a folder: "abc" gives "/update/abc/ver-43.txt", no code
  // "/update/ver-43.txt".
  if (Brand() && Brand()->GetBrandCode() && *Brand()->GetBrandCode()) code = std::wstring(Brand()->GetBrandCode()) + L"/";
  return L"https://" + settings.GetWebHostPrefix() + TARVO_SERVICE_DOMAIN + L"/update/" + code + file;
}

bool SaveClientID(TarvoClientSettings& settings, const std::wstring& userName) {
  // The entry is keyed by the server host, not the connect host, so a cluster pool doesn't change
  // which entry is written.
  CCredentialStore store(settings.GetAgentLocation(), GetServerHost(settings), userName);
  store.SetClientId(settings.ClientID());
  return true;
}

void ApplySetupDefaults(TarvoClientSettings& settings, CClientConfiguration& configuration) {
  configuration.SetDesktopName(settings.GetLocalComputerName());
  configuration.SetPrintEnable(true);
}
