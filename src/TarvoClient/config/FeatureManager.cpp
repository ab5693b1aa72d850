/*
 * Keeps on/off switches as one string of two-character pairs, a letter followed by its state, held
 * in the client configuration. A query searches that string for its letter, and an update builds a
 * changed copy and stores it back. A login reply feeds the switches through SetFromCapabilities,
 * while IsDriveKindEnabled turns the kind of drive under a path into the letter to ask for. The
 * manager caches nothing, so a query works on the configuration's current string.
 */
#include "config/FeatureManager.h"

#include <atomic>

#include "config/ClientConfiguration.h"
#include "config/PathTools.h"

namespace {

// The atomic covers the pointer only: replacing it does not delete the previous manager.
std::atomic<CFeatureManager*> s_featureManager{nullptr};

// The letters of the capabilities 3 to 11 of the login reply.
const wchar_t kCapabilityLetters[] = L"Pxnr2B$LR";

bool DefaultState(wchar_t letter) { return !(letter == L'$' || letter == L'2' || letter == L'L' || letter == L'P'); }

}  // namespace

CFeatureManager* g_FeatureManager() { return s_featureManager.load(); }
void SetFeatureManager(CFeatureManager* manager) { s_featureManager = manager; }

CClientConfiguration* CFeatureManager::Configuration() { return g_Settings(); }

// Only even positions are compared with the letter, so a state is not mistaken for one: in "P1n0"
// the letter 'n' is found at position 2 and its state '0' at 3. A lone last character is ignored
// because the division drops it.
bool CFeatureManager::IsEnabledIn(const std::wstring& cache, wchar_t letter) {
  size_t pairs = cache.size() / 2;
  for (size_t i = 0; i < pairs; ++i)
    if (cache[2 * i] == letter) return cache[2 * i + 1] == L'1';
  return DefaultState(letter);
}

// Works on a copy: "P1n0" with 'n' and '1' becomes "P1n1", while 'B' and '1' give "P1n0B1".
std::wstring CFeatureManager::WithFeature(const std::wstring& cache, wchar_t letter, wchar_t state) {
  std::wstring text = cache;
  size_t pairs = text.size() / 2;
  for (size_t i = 0; i < pairs; ++i) {
    if (text[2 * i] == letter) {
      text[2 * i + 1] = state;
      return text;
    }
  }
  text += letter;
  text += state;
  return text;
}

bool CFeatureManager::IsEnabled(wchar_t letter) {
  CClientConfiguration* configuration = Configuration();
  // Without a configuration the empty string holds no pair, so the letter's default is the answer.
  return IsEnabledIn(configuration ? configuration->GetFeatureCache() : std::wstring(), letter);
}

void CFeatureManager::SetFeature(wchar_t letter, wchar_t state) {
  CClientConfiguration* configuration = Configuration();
  if (!configuration) return;
  CSMultiLockGuard guard(configuration);
  configuration->SetFeatureCache(WithFeature(configuration->GetFeatureCache(), letter, state));
}

void CFeatureManager::SetFromCapabilities(ILoginReplyRecord& reply) {
  // The letters' order is tied to the capability numbers: 3 is index 0, 'P', and 11 is index 8,
  // 'R'. A capability the reply lacks is stored as '0', which overrides a default of on.
  for (int number = 3; number <= 11; ++number)
    SetFeature(kCapabilityLetters[number - 3], reply.HasCapability(number) ? L'1' : L'0');
}

bool IsDriveKindEnabled(const std::wstring& path) {
  CFeatureManager* features = g_FeatureManager();
  // Without a manager the three switched kinds are refused, while other drives are still allowed.
  switch (GetDriveKind(path)) {
    case DriveKindNetwork: return features && features->IsEnabled(L'n');
    case DriveKindCdRom: return features && features->IsEnabled(L'r');
    case DriveKindRemovable: return features && features->IsEnabled(L'x');
    default: return true;
  }
}
