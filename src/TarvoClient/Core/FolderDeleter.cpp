#include "FolderDeleter.h"

#include "LongPath.h"
#include "SystemInfo.h"
#include "win_file.h"

CFExeption::CFExeption(DWORD c) : text(FormatSystemMessage(c, true)), code(c) {}

CFolderDeleter::CFolderDeleter() : m_prompt(&m_defaultPrompt) {}

void CFolderDeleter::SetPrompt(IReadOnlyPrompt* prompt) { m_prompt = prompt ? prompt : &m_defaultPrompt; }

bool CFolderDeleter::Delete(const std::wstring& path, bool keepFolders) {
  try {
    WIN32_FIND_DATAW data;
    platform::ScopedFindHandle found(FindFirstFileBelowLong(std::wstring(), RemoveTrailingBackslash(path), &data));
    DeleteStep(path, keepFolders, found.IsValid() ? data.dwFileAttributes : INVALID_FILE_ATTRIBUTES);
  } catch (const CFExeption& failure) {
    errorText = failure.text;
    errorCode = failure.code;
    return failure.code == 0;
  }
  return true;
}

bool CFolderDeleter::ReadOnlyRule(const std::wstring& path, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return true;
  auto makeWritable = [&] { return SetFileAttributesBelowLong(std::wstring(), path, FILE_ATTRIBUTE_NORMAL) != FALSE; };
  if (!askBeforeReadOnly) return makeWritable();
  size_t slash = path.rfind(L'\\');
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  switch (m_prompt->Ask(name + L" is read olny. Do you want delete it?", L"Warning")) {
    case IReadOnlyPrompt::Yes: return makeWritable();
    case IReadOnlyPrompt::No: return false;
    case IReadOnlyPrompt::Cancel:
      skippedSome = true;
      throw CFExeption(0);
    default: return true;  // the question could not be asked: the deletion reports the file's own error
  }
}

void CFolderDeleter::DeleteStep(const std::wstring& path, bool keepFolders, DWORD attributes) {
  // Every step is reached from the drive's root without following a link (the trees deleted lie in a
  // folder of the user's, who may swap any folder of them for a link while the deletion runs).
  // A symbolic link (or mount point) is removed as itself; its target is never entered.
  bool isLink = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (isLink) {
    BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryBelowLong(std::wstring(), path)
                                                           : DeleteFileBelowLong(std::wstring(), path);
    if (!removed) throw CFExeption(GetLastError());
    return;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!ReadOnlyRule(path, attributes)) {
      skippedSome = true;
      return;
    }
    if (!DeleteFileBelowLong(std::wstring(), path)) throw CFExeption(GetLastError());
    return;
  }
  std::wstring pattern = path;
  if (pattern.empty() || pattern.back() != L'\\') pattern += L"\\";
  pattern += L"*.*";
  WIN32_FIND_DATAW data;
  // The listing is closed before the folder itself is removed, and when a step throws. Its entries come
  // with their own attributes (a link's are the link's).
  {
    platform::ScopedFindHandle finder(FindFirstFileBelowLong(std::wstring(), pattern, &data));
    std::wstring base = path;
    if (base.empty() || base.back() != L'\\') base += L"\\";
    if (finder.IsValid()) {
      do {
        if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
        bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        DeleteStep(base + data.cFileName, folder ? keepFolders : false, data.dwFileAttributes);
      } while (FindNextFileW(finder.Get(), &data));
    }
  }
  if (keepFolders) return;
  if (!RemoveDirectoryBelowLong(std::wstring(), path) && !skippedSome) throw CFExeption(GetLastError());
}
