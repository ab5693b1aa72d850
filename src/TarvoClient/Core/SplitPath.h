// CSplitPath takes a Windows path apart into drive, directory, file name and extension, once, at
// construction. Only "\" separates components ("/" is an ordinary character). The drive is the text before
// the first "\" (for "\\server\share\..." and "\\?\C:\..." the part naming server and share or the
// prefixed drive); the directory runs from the first "\" through the last; the extension is the file
// name's last dot and what follows it. Text without any "\" is all drive. Typical use: the volume root
// of a path is GetDrive() + "\", a file's name is GetFileName(true).
#pragma once

#include <string>

class CSplitPath {
 public:
  explicit CSplitPath(const std::wstring& path);
  // A null pointer leaves every part empty.
  explicit CSplitPath(const wchar_t* path);
  ~CSplitPath();

  // "C:" for "C:\dir\f.txt", "" for "\dir\f.txt", "\\server\share" for "\\server\share\d\f".
  const std::wstring& GetDrive() const { return m_drive; }
  // "\dir\" (begins and ends with "\" when not empty), preceded by the drive when withDrive is set.
  std::wstring GetDirectory(bool withDrive) const;
  // The name without its extension; with withExtension set followed by the extension.
  std::wstring GetFileName(bool withExtension) const;
  // CSplitPath(path).GetFileName(true), found without taking the rest of the path apart: what follows
  // the last "\", white space at the end left out ("" for text without any "\").
  static std::wstring FileNameOf(const std::wstring& path);
  // ".txt", dot included; "" when the name has none; ".profile" for a name that is only an extension.
  const std::wstring& GetExtension() const { return m_extension; }
  // The text given to the constructor, untrimmed.
  const std::wstring& GetFullPath() const { return m_fullPath; }

 private:
  void Split();

  std::wstring m_fullPath;
  std::wstring m_drive;
  std::wstring m_directory;
  std::wstring m_fileName;
  std::wstring m_extension;
};

// A path below the projects folder (platform::ContainmentOf) split into the project (the first name after
// the folder) and the file within it ("." when the path names the project itself); false, with both
// empty, for a path outside the folder or without a folder.
bool SplitProjectPath(const std::wstring& path, const std::wstring& projectsFolder, std::wstring& project,
                      std::wstring& file);
