// What the share trees and the folder scanner ask of the service's backup configuration: whether a
// file or folder is accepted, and whether a name is of the photos-and-images file type. The backup
// configuration installs itself here when it is made; until one is installed the standing rules
// answer: hidden and system entries are refused when asked to be, everything else is accepted, and no
// name is a photo or image.
#pragma once

#include <string>

class IBackupRules {
 public:
  virtual ~IBackupRules() = default;
  // The backup sets' file rules; with refuseHidden, hidden and system files are refused.
  virtual bool IsFileAccepted(const std::wstring& path, bool flag, bool refuseHidden) = 0;
  // With refuseHidden, a hidden or system folder that is not a user profile folder is refused.
  virtual bool IsFolderAccepted(const std::wstring& path, bool refuseHidden) = 0;
  // Whether the file name or path belongs to the file-type category "photosimages".
  virtual bool IsPhotoImageFile(const std::wstring& name) = 0;
};

// The installed rules (borrowed; null: the standing rules again); returns the previous ones.
IBackupRules* SetBackupRules(IBackupRules* rules);
// The installed rules, or the standing ones.
IBackupRules& GetBackupRules();

inline bool IsPhotoImageFile(const std::wstring& name) { return GetBackupRules().IsPhotoImageFile(name); }
