#include "FolderDeleter.h"

#include "LongPath.h"
#include "SystemInfo.h"
#include "win_file.h"

CFExeption::CFExeption(DWORD c) : text(FormatSystemMessage(c, true)), code(c) {}

CFolderDeleter::CFolderDeleter() : m_prompt(&m_defaultPrompt) {}

void CFolderDeleter::SetPrompt(IReadOnlyPrompt* prompt) { m_prompt = prompt ? prompt : &m_defaultPrompt; }

bool CFolderDeleter::Delete(const std::wstring& path, bool keepFolders) {
  try {
    DeleteStep(path, keepFolders);
  } catch (const CFExeption& failure) {
    errorText = failure.text;
    errorCode = failure.code;
    return failure.code == 0;
  }
  return true;
}

bool CFolderDeleter::ReadOnlyRule(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return true;
  if (!askBeforeReadOnly) return SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL) != FALSE;
  size_t slash = path.rfind(L'\\');
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  switch (m_prompt->Ask(name + L" is read olny. Do you want delete it?", L"Warning")) {
    case IReadOnlyPrompt::Yes: return SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL) != FALSE;
    case IReadOnlyPrompt::No: return false;
    case IReadOnlyPrompt::Cancel:
      skippedSome = true;
      throw CFExeption(0);
    default: return true;  // the question could not be asked: the deletion reports the file's own error
  }
}

void CFolderDeleter::DeleteStep(const std::wstring& path, bool keepFolders) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  // A symbolic link (or mount point) is removed as itself; its target is never entered.
  bool isLink = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (isLink) {
    BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileLong(path);
    if (!removed) throw CFExeption(GetLastError());
    return;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!ReadOnlyRule(path)) {
      skippedSome = true;
      return;
    }
    if (!DeleteFileLong(path)) throw CFExeption(GetLastError());
    return;
  }
  std::wstring pattern = path;
  if (pattern.empty() || pattern.back() != L'\\') pattern += L"\\";
  pattern += L"*.*";
  WIN32_FIND_DATAW data;
  // The listing is closed before the folder itself is removed, and when a step throws.
  {
    platform::ScopedFindHandle finder(FindFirstFileW(pattern.c_str(), &data));
    std::wstring base = path;
    if (base.empty() || base.back() != L'\\') base += L"\\";
    if (finder.IsValid()) {
      do {
        if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
        bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        DeleteStep(base + data.cFileName, folder ? keepFolders : false);
      } while (FindNextFileW(finder.Get(), &data));
    }
  }
  if (keepFolders) return;
  if (!RemoveDirectoryW(path.c_str()) && !skippedSome) throw CFExeption(GetLastError());
}
