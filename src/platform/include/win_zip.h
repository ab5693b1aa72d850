// Stands in for the zip component of the platform's zip kit, over libzip: an archive of files added by
// path or by a wildcard over one folder (never its sub-folders), each stored under its own name without
// folders, deflated, and with a password encrypted with AES-256 (libzip's one cipher for writing).
//
//   ZipArchiveW zip(L"C:\\cfg\\package.zip");
//   zip.AddFiles(L"C:\\cfg\\crash-package-1\\*.*");
//   zip.SetPassword(L"secret");
//   DWORD error = zip.Compress();
#pragma once

#include <string>
#include <vector>

#include "win_types.h"

class ZipArchiveW {
 public:
  // The archive (a Windows path) that Compress writes; nothing is touched before Compress.
  explicit ZipArchiveW(std::wstring archivePath);

  // Adds a file, or with "*" and "?" in the last component every file of that folder whose name
  // matches (folders, links and the entries "." and ".." are left out: nothing is read through a link).
  // Matched when Compress runs, the folder listed and its files opened as platform::FindFirstFileBelowW
  // reaches them from the drive's root: a link on the way to the folder makes Compress fail with
  // ERROR_ACCESS_DENIED.
  void AddFiles(const std::wstring& pathOrPattern);
  // Deflate level 1 (fastest) to 9 (smallest), 0 to store; 6 unless set. Values outside are clamped.
  void SetCompressionLevel(int level);
  // The password of every entry; empty (the default) writes entries without encryption.
  void SetPassword(const std::wstring& password);

  // Writes the archive, replacing a file of that name. The new archive is written beside it and renamed
  // into place complete, so a failure leaves any earlier archive as it was and no partial one. Its folder
  // is reached from the drive's root without following a link, as the added files' are (a link on the
  // way gives ERROR_ACCESS_DENIED and nothing is written), and a new archive is its owner's alone. Returns
  // ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when nothing was added or matched, ERROR_ALREADY_EXISTS when two
  // added files have the same name, or the error of a path or file that could not be read or written;
  // the last error is set to the same code.
  DWORD Compress();

 private:
  std::wstring m_archivePath;
  std::vector<std::wstring> m_patterns;
  int m_level = 6;
  std::wstring m_password;
};
