// The engine configuration. The interface object builds a CSyncConfig from the host's settings at
// start and whenever the host moves the master project folder (BuildSyncConfig); the engine proxy
// freezes it (FreezeForEngine) before the engine sees it, and from then on it is shared read-only by
// the engine thread, the directory scanner and every command. A change of configuration replaces the
// whole record; a frozen record refuses every setter with std::logic_error "sync config already
// frozen", so nothing can change under a reader.
//
// With it go the folder configuration (which folders below the master project folder are not
// synchronised) and the filter configuration (which names are not synchronised). All three are
// reference counted and held through CSmartPtr.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "base/FilterPattern.h"
#include "base/PathParts.h"
#include "base/ReferenceCounted.h"

namespace tarvo::sync {

class CFolderConfiguration : public CReferenceCounted {
 public:
  // False only when the path lies at or under root and at or under one of the excluded folders; a path
  // outside root is not excluded by this configuration.
  bool IsNotExcluded(const CPathParts& parts) const;

  // Replaces root; the text is not checked.
  void SetRoot(std::string text);
  // Appends a folder to the excluded ones; the text is not checked.
  void AddExcludedFolder(const std::string& text);

  const std::string& Root() const { return root; }
  const std::list<std::string>& ExcludedFolders() const { return excludedFolders; }

 private:
  std::string root;
  std::list<std::string> excludedFolders;
};

// Which names the engine synchronises: include and exclude wildcard patterns (tarvo::MatchPattern:
// "*", "?", letters without case).
class CFilterConfiguration : public CReferenceCounted {
 public:
  // No patterns: every name is accepted.
  CFilterConfiguration() = default;
  // One wildcard pattern per text, in list order.
  CFilterConfiguration(const std::list<std::string>& includeTexts, const std::list<std::string>& excludeTexts);

  // With include patterns, a name that none of them matches is refused; then, without exclude
  // patterns, it is accepted, and with them it is refused when any matches. Without any patterns the
  // answer is acceptWhenEmpty (true).
  bool IsAccepted(const std::string& name) const;

  std::list<std::string> ExcludeTexts() const;
  // The same pattern texts in the same order, and the same answer without patterns.
  bool operator==(const CFilterConfiguration& other) const;
  bool operator!=(const CFilterConfiguration& other) const { return !(*this == other); }

 private:
  std::list<CFilterPattern> includes;
  std::list<CFilterPattern> excludes;
  bool acceptWhenEmpty = true;
};

class CSyncConfig : public CReferenceCounted {
 public:
  struct SFolders {
    std::string projectFolder;  // the master project folder
    std::string cacheFolder;    // the engine's cache folder
    std::string trashFolder;    // the engine's trash folder
  };

  CSyncConfig();

  // Each setter throws std::logic_error("sync config already frozen") on a frozen record and then
  // changes nothing.
  void SetConfigFolder(const std::string& value);
  void SetClientId(const std::string& value);
  void SetUserId(int64_t value);
  void SetUserName(const std::string& value);
  void SetDisplayName(const std::string& value);
  void SetProjectDropFolder(const std::string& value);
  void SetFolders(const std::string& projectFolder, const std::string& cacheFolder, const std::string& trashFolder);
  void SetFolderOption();
  void SetFolderConfiguration(const CSmartPtr<CFolderConfiguration>& value);
  void SetFilterConfiguration(const CSmartPtr<CFilterConfiguration>& value);
  void SetDeleteConfirmationThreshold(int64_t value);
  void SetDeleteQuietSeconds(int32_t value);
  void SetRoomWaitSeconds(int32_t value);
  void SetRecoveryWaitSeconds(int32_t value);
  // Throws as the setters do when the record is frozen.
  void CheckNotFrozen() const;

  // Marks the record frozen; nothing clears the mark.
  void Freeze() { frozen = true; }
  // What the engine proxy does before it hands the record to the engine: freezes it, then fills an
  // empty displayName with the part of userName before the first "@" (all of it without one). That
  // fill is the only change ever made to a frozen record.
  void FreezeForEngine();
  bool IsFrozen() const { return frozen; }

  // Whether the path is the cache (trash) folder or lies below it (byte-exact, case-sensitive).
  bool IsInCacheFolder(const std::string& path) const;
  bool IsInTrashFolder(const std::string& path) const;

  const std::string& ConfigFolder() const { return configFolder; }
  const std::string& ClientId() const { return clientId; }
  int64_t UserId() const { return userId; }
  const std::string& UserName() const { return userName; }
  const std::string& DisplayName() const { return displayName; }
  const std::string& ProjectDropFolder() const { return projectDropFolder; }
  const SFolders& Folders() const { return folders; }
  bool FolderOption() const { return folderOption; }
  const CSmartPtr<CFolderConfiguration>& FolderConfiguration() const { return folderConfiguration; }
  const CSmartPtr<CFilterConfiguration>& FilterConfiguration() const { return filterConfiguration; }
  double FullRescanInterval() const { return fullRescanInterval; }
  // The number of locally deleted files from which the host is asked to confirm their deletion on the
  // server; 0 never asks.
  int64_t GetDeleteConfirmationThreshold() const { return deleteConfirmationThreshold; }
  // The quiet period of local deletions in seconds; 0 (the default) leaves the tracker's own.
  int32_t GetDeleteQuietSeconds() const { return deleteQuietSeconds; }
  // The wait of a download refused for want of room, in seconds; 0 (the default) leaves the engine's own.
  int32_t GetRoomWaitSeconds() const { return roomWaitSeconds; }
  // The waits of a recovery check for the scanner, in seconds; 0 (the default) leaves the command's own.
  int32_t GetRecoveryWaitSeconds() const { return recoveryWaitSeconds; }

 private:
  std::string configFolder;
  std::string clientId;
  int64_t userId = -1;
  std::string userName;  // the user's full name or e-mail address
  std::string displayName;
  std::string projectDropFolder;
  SFolders folders;
  bool folderOption = true;
  CSmartPtr<CFolderConfiguration> folderConfiguration;
  CSmartPtr<CFilterConfiguration> filterConfiguration;
  double fullRescanInterval = 10800.0;  // seconds: the first delay and the period of the full rescan
  int64_t deleteConfirmationThreshold = 0;
  int32_t deleteQuietSeconds = 0;
  int32_t roomWaitSeconds = 0;
  int32_t recoveryWaitSeconds = 0;
  bool frozen = false;
};

// The host's settings that the configuration is built from.
struct SSyncConfigSettings {
  std::string configFolder;
  std::string clientId;
  int64_t userId = -1;
  std::string userName;
  std::string fullName;
  std::string projectFolder;
  std::string cacheFolderName;  // ".cache" as the host passes it
  std::string trashFolderName;  // ".trash"
  std::string projectDropFolder;
  std::string projectsFilter;   // comma-separated exclude patterns
  // The setting "sync_delete_confirm_threshold" as text: empty (not set) for the default of 100 files,
  // "0" to never ask; anything but decimal digits is logged and the default taken.
  std::string deleteConfirmThreshold;
  int32_t deleteQuietSeconds = 0;  // 0: the tracker's own quiet period
  int32_t roomWaitSeconds = 0;     // 0: the engine's own wait for room
  int32_t recoveryWaitSeconds = 0; // 0: the recovery check's own waits for the scanner
};

// A new, unfrozen configuration: the folders are the project folder and the cache and trash folders
// inside it (tarvo::MakeAbsolutePath), the folder configuration excludes the cache folder below the
// project folder, and the filter configuration excludes the comma-separated patterns of projectsFilter
// (tarvo::SplitList: empty pieces kept, except a last one; no blanks trimmed); the delete confirmation
// threshold comes from deleteConfirmThreshold (DeleteConfirmationThreshold). The trash folder is not
// excluded here; the engine keeps it out by other means.
CSmartPtr<CSyncConfig> BuildSyncConfig(const SSyncConfigSettings& settings);

// The threshold the setting's text gives: kDefaultDeleteConfirmationThreshold for an empty text or
// one that is not a decimal number (logged), the number otherwise (at most 2^31 - 1).
constexpr int64_t kDefaultDeleteConfirmationThreshold = 100;
int64_t DeleteConfirmationThreshold(const std::string& text);

}  // namespace tarvo::sync

namespace tarvo {

// True when path is folder, or is longer, begins with it (byte-exact) and goes on with a backslash, or
// folder is the root "\" and path begins with it.
bool IsUnder(const std::string& path, const std::string& folder);
// True when text begins with prefix (byte-exact).
bool StartsWith(const std::string& text, const std::string& prefix);

}  // namespace tarvo
