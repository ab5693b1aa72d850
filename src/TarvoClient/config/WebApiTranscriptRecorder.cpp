/*
 * Holds the process-wide agent pointer, and rebuilds a URL's query piece by piece so that secret
 * values are masked while order and separators stay.
 */
#include "config/WebApiTranscriptRecorder.h"

#include <atomic>

#include "Core/Secrets.h"
#include "Core/StringUtil.h"

namespace {
// The atomic covers only the pointer; the agent must outlive its readers.
std::atomic<IWebApiAgent*> g_webApiAgent{nullptr};
}  // namespace

void SetWebApiAgent(IWebApiAgent* agent) { g_webApiAgent.store(agent); }

IWebApiAgent* GetWebApiAgent() { return g_webApiAgent.load(); }

std::string MaskWebApiUrl(const std::string& url) {
  static const char* const kSecretParameters[] = {"clientId", "password", "passhash", "twoFAcode"};
  size_t query = url.find('?');
  if (query == std::string::npos) return url;
  const std::string mask = _W2S(kSecretMask);
  std::string masked = url.substr(0, query + 1);
  size_t at = query + 1;
  for (;;) {
    size_t end = url.find('&', at);
    std::string piece = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Splits at the first "=", so "password=a=b" loses all of "a=b".
    size_t equals = piece.find('=');
    if (equals != std::string::npos) {
      const std::string name = piece.substr(0, equals);
      for (const char* secret : kSecretParameters) {
        if (name == secret) piece = name + "=" + mask;
      }
    }
    masked += piece;
    // Leaving before the "&" is added keeps a trailing one single: "?x=1&" ends with an empty
    // piece.
    if (end == std::string::npos) break;
    masked += '&';
    at = end + 1;
  }
  return masked;
}
