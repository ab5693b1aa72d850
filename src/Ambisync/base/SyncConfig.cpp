/*
 * Holds the settings of the sync engine and decides which folders and names they let through.
 * BuildSyncConfig fills a CSyncConfig from plain settings through its setters, each of which
 * checks first that the object is not frozen, so they have to run before FreezeForEngine.
 * CFolderConfiguration judges whole paths against a root and its excluded folders, and
 * CFilterConfiguration judges names against include and exclude patterns.
 */
#include "base/SyncConfig.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "base/StringUtil.h"
#include "base/SyncLog.h"

namespace tarvo::sync {

bool CFolderConfiguration::IsNotExcluded(const CPathParts& parts) const {
  // The exclusions count only inside the root; a path elsewhere is reported as not excluded, even
  // if it lies under a listed folder.
  if (!parts.IsSameOrUnder(root)) return true;
  for (const std::string& folder : excludedFolders) {
    if (parts.IsSameOrUnder(folder)) return false;
  }
  return true;
}

void CFolderConfiguration::SetRoot(std::string text) { root = std::move(text); }

void CFolderConfiguration::AddExcludedFolder(const std::string& text) { excludedFolders.push_back(text); }

CFilterConfiguration::CFilterConfiguration(const std::list<std::string>& includeTexts,
                                           const std::list<std::string>& excludeTexts) {
  for (const std::string& text : includeTexts) includes.emplace_back(text);
  for (const std::string& text : excludeTexts) excludes.emplace_back(text);
}

bool CFilterConfiguration::IsAccepted(const std::string& name) const {
  // With include patterns a name must match at least one of them. Without them this step lets it
  // pass, and the exclude patterns decide alone.
  if (!includes.empty()) {
    bool included = false;
    for (const CFilterPattern& pattern : includes) {
      if (pattern.Match(name, 0)) {
        included = true;
        break;
      }
    }
    if (!included) return false;
  } else if (excludes.empty()) {
    // With no pattern of either kind there is nothing to match, and the flag is the whole answer.
    return acceptWhenEmpty;
  }
  for (const CFilterPattern& pattern : excludes) {
    // Exclusion wins: a name that matches both an include and an exclude pattern is refused.
    if (pattern.Match(name, 0)) return false;
  }
  return true;
}

std::list<std::string> CFilterConfiguration::ExcludeTexts() const {
  std::list<std::string> texts;
  for (const CFilterPattern& pattern : excludes) texts.push_back(pattern.Pattern());
  return texts;
}

namespace {
// Compares the pattern texts pair by pair, so the same patterns in a different order count as
// different, as do lists of unequal length.
bool SamePatterns(const std::list<CFilterPattern>& one, const std::list<CFilterPattern>& other) {
  return std::equal(one.begin(), one.end(), other.begin(), other.end(),
                    [](const CFilterPattern& a, const CFilterPattern& b) { return a.Pattern() == b.Pattern(); });
}
}  // namespace

bool CFilterConfiguration::operator==(const CFilterConfiguration& other) const {
  return acceptWhenEmpty == other.acceptWhenEmpty && SamePatterns(includes, other.includes) &&
         SamePatterns(excludes, other.excludes);
}

CSyncConfig::CSyncConfig()
    : folderConfiguration(new CFolderConfiguration()), filterConfiguration(new CFilterConfiguration()) {}

void CSyncConfig::CheckNotFrozen() const {
  // Throws instead of dropping the value, so a setter called too late cannot go unnoticed.
  if (frozen) throw std::logic_error("sync config already frozen");
}

void CSyncConfig::SetConfigFolder(const std::string& value) {
  CheckNotFrozen();
  configFolder = value;
}

void CSyncConfig::SetClientId(const std::string& value) {
  CheckNotFrozen();
  clientId = value;
}

void CSyncConfig::SetUserId(int64_t value) {
  CheckNotFrozen();
  userId = value;
}

void CSyncConfig::SetUserName(const std::string& value) {
  CheckNotFrozen();
  userName = value;
}

void CSyncConfig::SetDisplayName(const std::string& value) {
  CheckNotFrozen();
  displayName = value;
}

void CSyncConfig::SetProjectDropFolder(const std::string& value) {
  CheckNotFrozen();
  projectDropFolder = value;
}

void CSyncConfig::SetFolders(const std::string& projectFolder, const std::string& cacheFolder,
                             const std::string& trashFolder) {
  CheckNotFrozen();
  folders = {projectFolder, cacheFolder, trashFolder};
}

void CSyncConfig::SetFolderOption() {
  CheckNotFrozen();
  folderOption = true;
}

void CSyncConfig::SetFolderConfiguration(const CSmartPtr<CFolderConfiguration>& value) {
  CheckNotFrozen();
  folderConfiguration = value;
}

void CSyncConfig::SetFilterConfiguration(const CSmartPtr<CFilterConfiguration>& value) {
  CheckNotFrozen();
  filterConfiguration = value;
}

void CSyncConfig::SetDeleteConfirmationThreshold(int64_t value) {
  CheckNotFrozen();
  deleteConfirmationThreshold = value;
}

void CSyncConfig::SetDeleteQuietSeconds(int32_t value) {
  CheckNotFrozen();
  // A negative number of seconds is stored as 0; the two wait setters below do the same.
  deleteQuietSeconds = value > 0 ? value : 0;
}

void CSyncConfig::SetRoomWaitSeconds(int32_t value) {
  CheckNotFrozen();
  roomWaitSeconds = value > 0 ? value : 0;
}

void CSyncConfig::SetRecoveryWaitSeconds(int32_t value) {
  CheckNotFrozen();
  recoveryWaitSeconds = value > 0 ? value : 0;
}

void CSyncConfig::FreezeForEngine() {
  Freeze();
  // Writes the field directly, as SetDisplayName refuses once the object is frozen. Deriving the
  // name this late leaves the setters free to run in any order. A user name "ann@host" gives
  // "ann"; without an "@", find returns npos and substr takes the whole name.
  if (displayName.empty()) displayName = userName.substr(0, userName.find('@'));
}

bool CSyncConfig::IsInCacheFolder(const std::string& path) const { return IsUnder(path, folders.cacheFolder); }

bool CSyncConfig::IsInTrashFolder(const std::string& path) const { return IsUnder(path, folders.trashFolder); }

CSmartPtr<CSyncConfig> BuildSyncConfig(const SSyncConfigSettings& settings) {
  CSmartPtr<CSyncConfig> config(new CSyncConfig());
  const std::string& projectFolder = settings.projectFolder;
  // The two folder names are joined to the project folder, unless they already contain its text,
  // in which case MakeAbsolutePath returns them as they are.
  config->SetFolders(projectFolder, MakeAbsolutePath(projectFolder, settings.cacheFolderName),
                     MakeAbsolutePath(projectFolder, settings.trashFolderName));
  config->SetFolderOption();
  config->SetClientId(settings.clientId);
  config->SetConfigFolder(settings.configFolder);
  config->SetUserName(settings.userName);
  config->SetProjectDropFolder(settings.projectDropFolder);
  config->SetDisplayName(settings.fullName);
  config->SetUserId(settings.userId);
  config->SetDeleteConfirmationThreshold(DeleteConfirmationThreshold(settings.deleteConfirmThreshold));
  config->SetDeleteQuietSeconds(settings.deleteQuietSeconds);
  config->SetRoomWaitSeconds(settings.roomWaitSeconds);
  config->SetRecoveryWaitSeconds(settings.recoveryWaitSeconds);

  CSmartPtr<CFolderConfiguration> folderConfiguration(new CFolderConfiguration());
  folderConfiguration->SetRoot(projectFolder);
  folderConfiguration->AddExcludedFolder(projectFolder + "\\" + settings.cacheFolderName);
  config->SetFolderConfiguration(folderConfiguration);

  std::list<std::string> excludes;
  const std::string& filter = settings.projectsFilter;
  // The filter is one comma-separated text. Blanks around a comma are not trimmed and become part
  // of the pattern; an empty filter gives no patterns.
  SplitList(filter.data(), filter.data() + filter.size(), excludes);
  // The include list is empty, so the exclude patterns alone refuse names here.
  config->SetFilterConfiguration(CSmartPtr<CFilterConfiguration>(new CFilterConfiguration({}, excludes)));
  return config;
}

int64_t DeleteConfirmationThreshold(const std::string& text) {
  // An empty text counts as not set and takes the default without a log entry.
  if (text.empty()) return kDefaultDeleteConfirmationThreshold;
  int64_t value = 0;
  for (const char c : text) {
    // One character that is no digit rejects the whole text, signs and blanks included: "-5" and "
    // 5" both give the default.
    if (c < '0' || c > '9') {
      LogError("Sync setting sync_delete_confirm_threshold is not a number: \"" + text + "\", " +
               std::to_string(kDefaultDeleteConfirmationThreshold) + " taken");
      return kDefaultDeleteConfirmationThreshold;
    }
    // Capped after every digit, so the product stays far below the 64-bit limit however long the
    // text is: "99999999999" gives 2147483647.
    value = std::min<int64_t>(value * 10 + (c - '0'), INT32_MAX);
  }
  return value;
}

}  // namespace tarvo::sync

namespace tarvo {

// The temporary holds only a reference to path, which outlives this expression.
bool IsUnder(const std::string& path, const std::string& folder) { return sync::CPathParts(path).IsSameOrUnder(folder); }

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace tarvo
