/*
 * Holds the process-wide pointer to the installed backup rules and falls back to built-in ones,
 * based on file attributes, while it is null.
 */
#include "BackupRules.h"

#include <atomic>

#include "config/PathTools.h"
#include "windows.h"

namespace {

class StandingRules : public IBackupRules {
 public:
  bool IsFileAccepted(const std::wstring& path, bool, bool refuseHidden) override {
    return !refuseHidden || !IsHiddenOrSystem(path);
  }
  bool IsFolderAccepted(const std::wstring& path, bool refuseHidden) override {
    return !refuseHidden || !IsHiddenOrSystem(path) || IsUserProfileFolder(path);
  }
  bool IsPhotoImageFile(const std::wstring&) override { return false; }

 private:
  static bool IsHiddenOrSystem(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set and would pass the mask below; a path that cannot
    // be read thus counts as not hidden.
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
  }
};

std::atomic<IBackupRules*> g_rules{nullptr};

}  // namespace

IBackupRules* SetBackupRules(IBackupRules* rules) { return g_rules.exchange(rules); }

IBackupRules& GetBackupRules() {
  static StandingRules standing;
  // Loaded once, so a swap to null cannot come between the test and the use.
  IBackupRules* rules = g_rules.load();
  return rules ? *rules : standing;
}
