// CFeatureManager keeps the account's feature switches: one letter per feature, each on or off, stored
// as letter/state pairs in the configuration key "feature_cache" of the process's agent configuration
// (g_Settings), so the last known state survives restarts and is shared with the peer engine.
//
//   if (g_FeatureManager()->IsEnabled(L'B')) ...     // backup allowed
//   g_FeatureManager()->SetFromCapabilities(reply);  // after each login reply
#pragma once

#include <string>

class CSystemServices;
class CClientConfiguration;

// The server's reply to the login, as far as the feature switches read it.
class ILoginReplyRecord {
 public:
  virtual ~ILoginReplyRecord() = default;
  // Whether the reply's capability list holds the number (answered under the record's lock).
  virtual bool HasCapability(int number) = 0;
};

class CFeatureManager {
 public:
  explicit CFeatureManager(CSystemServices* hub) : m_pHub(hub) {}
  virtual ~CFeatureManager() = default;

  // The letter's state; a letter not stored has its default: off for "$", "2", "L" and "P", else on.
  bool IsEnabled(wchar_t letter);
  // Stores the state ('0' or '1') of the letter, appending a new pair when it is not stored yet. The
  // read and write happen under the configuration's lock, so concurrent updates are not lost.
  void SetFeature(wchar_t letter, wchar_t state);
  // Sets the letters of the capabilities 3 to 11 from the reply.
  void SetFromCapabilities(ILoginReplyRecord& reply);

  static bool IsEnabledIn(const std::wstring& cache, wchar_t letter);
  static std::wstring WithFeature(const std::wstring& cache, wchar_t letter, wchar_t state);

 private:
  CClientConfiguration* Configuration();
  CSystemServices* m_pHub;  // borrowed
};

// The process's feature manager (made by the system-services hub), or null before it exists.
CFeatureManager* g_FeatureManager();
void SetFeatureManager(CFeatureManager* manager);

// Whether the process's switches allow a folder on its kind of drive: network folders need 'n', CD-ROM
// folders 'r', folders on removable drives (USB and IEEE 1394 disks included) 'x'; fixed drives always.
bool IsDriveKindEnabled(const std::wstring& path);
