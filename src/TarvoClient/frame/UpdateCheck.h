// The update check: the version file ("ver-43.txt", or "betaver.txt" for beta updates) is fetched from
// the update server, its lines "name=value" read, and the agent's own version compared with the newest
// published one ("NewVer") and the oldest one that may keep running ("AutoVer"). Values stored under
// the agent's "MSI" key ("NewVer", "AutoVer", "Download", "LocalVer") win over the file's.
//
//   CUpdateInformation info;
//   if (CUpdateChecker().CheckForUpdate(info) == 2) ...   // info.message "Update Required, New Version: 5.0"
//
// A checker lives for one check. The fetch blocks the calling thread until the answer has been read.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

// The result of an update check; a check that finds nothing (state 0) leaves the texts as they were.
struct CUpdateInformation {
  int state = 0;  // 0 none (also a skipped or failed check), 1 update available, 2 update required
  std::wstring version;  // the new version's text
  std::wstring url;      // the installer's download address
  std::wstring message;  // the prefix of the state followed by the new version
  // The installer's SHA-256 (hex) when the version file gives one ("SHA256") for its own download
  // address; empty otherwise.
  std::wstring sha256;
};

// Four 16-bit parts, the most significant first.
using AgentVersion = std::array<uint16_t, 4>;

// Up to four decimal parts split at "." and "," (runs of them count as one); a missing part is 0, a
// part without digits 0, and each is kept in 16 bits (70000 becomes 4464).
AgentVersion ParseVersion(const std::wstring& text);
// The parts up to the last non-zero one, at least two, joined by "." (5.0.0.0 gives "5.0").
std::wstring FormatVersion(const AgentVersion& version);
// a is lower than b at the first part in which they differ.
bool IsOlderVersion(const AgentVersion& a, const AgentVersion& b);

// Stores the download address and the new version as the overrides of the next checks; does nothing
// unless both are given.
void StoreUpdateInfo(const std::wstring& download, const std::wstring& version);
// Deletes the stored overrides "NewVer", "AutoVer" and "Download".
void ClearStoredUpdateInfo();

class CUpdateChecker {
 public:
  // Runs the check into info and returns its state (also stored in info.state).
  int CheckForUpdate(CUpdateInformation& info);
  // Loads the credentials for the client id and sets "LocalVer" to the agent's version.
  void LoadLocalVersion();
  // Fetches and reads the version file; true when it gave data and a "NewVer" is known.
  bool LoadRemoteVersions();
  // The stored override, else the file's value, else empty.
  std::wstring LookupValue(const std::wstring& name) const;
  AgentVersion GetVersion(const std::wstring& name) const { return ParseVersion(LookupValue(name)); }
  std::wstring GetDownloadUrl() const { return LookupValue(L"Download"); }
  std::wstring GetNewVersionText() const { return FormatVersion(GetVersion(L"NewVer")); }
  // Reads the lines of a version file into the values (a later name replaces an earlier one).
  void ParseVersionFile(const std::wstring& text);

 private:
  std::map<std::wstring, std::wstring> m_values;
  std::wstring m_clientId;
};
