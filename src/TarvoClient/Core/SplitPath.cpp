/*
 * Cuts a path into parts by searching a trimmed copy for backslashes, so the getters only join
 * strings already stored. Network and prefixed paths take the ordinary cut first, then have their
 * leading part moved from directory to drive. The static name lookup and the project split work on
 * their arguments alone, without an object.
 */
#include "SplitPath.h"

#include "StringUtil.h"
#include "win_path.h"

CSplitPath::CSplitPath(const std::wstring& path) : m_fullPath(path) { Split(); }

CSplitPath::CSplitPath(const wchar_t* path) {
  if (path == nullptr) return;
  m_fullPath = path;
  Split();
}

CSplitPath::~CSplitPath() = default;

void CSplitPath::Split() {
  const std::wstring text = TrimWhiteSpace(m_fullPath);
  if (text.empty()) return;
  size_t first = text.find(L'\\');
  if (first == std::wstring::npos) {
    m_drive = text;
    return;
  }
  m_drive = text.substr(0, first);
  // A doubled separator after the drive (or the start of a network path) counts once.
  size_t dirStart = first;
  if (first + 1 < text.size() && text[first + 1] == L'\\') dirStart = first + 1;
  size_t last = text.rfind(L'\\');
  m_directory = text.substr(dirStart, last + 1 - dirStart);
  size_t nameStart = last + 1;
  size_t dot = text.rfind(L'.');
  // A dot left of the name belongs to a folder: "C:\a.b\file" has its dot at 4 and its name at 7,
  // so no extension.
  if (dot != std::wstring::npos && dot > nameStart) {
    m_fileName = text.substr(nameStart, dot - nameStart);
    m_extension = text.substr(dot);
  } else {
    m_fileName = text.substr(nameStart);
  }
  // A leading dot fails the test above, so ".profile" arrives here as a name and trades places
  // with the empty extension.
  if (m_extension.empty() && !m_fileName.empty() && m_fileName[0] == L'.') {
    m_extension.swap(m_fileName);
  }
  if (m_fullPath.size() >= 2 && m_fullPath[0] == L'\\' && m_fullPath[1] == L'\\') {
    // Network or prefixed path: the text up to the fourth "\" names the server and share (or "\\?\C:").
    m_directory.insert(m_directory.begin(), L'\\');
    size_t at = 0;
    int seen = 0;
    for (; at < m_directory.size(); ++at) {
      if (m_directory[at] == L'\\' && ++seen == 4) break;
    }
    // "\\server\share\d\f" gives drive "\\server\share" and directory "\d\". With fewer than four,
    // as in "\\server\share", the drive stays empty and "share" remains the file name.
    if (seen == 4) {
      m_drive = m_directory.substr(0, at);
      m_directory.erase(0, at);
    }
  }
}

std::wstring CSplitPath::FileNameOf(const std::wstring& path) {
  size_t end = path.size();
  while (end > 0 && IsWhiteSpace(path[end - 1])) --end;
  if (end == 0) return std::wstring();
  // A path ending in a separator finds it at end - 1 and yields an empty name.
  const size_t slash = path.rfind(L'\\', end - 1);
  if (slash == std::wstring::npos) return std::wstring();
  return path.substr(slash + 1, end - slash - 1);
}

std::wstring CSplitPath::GetDirectory(bool withDrive) const {
  return withDrive ? m_drive + m_directory : m_directory;
}

std::wstring CSplitPath::GetFileName(bool withExtension) const {
  if (!withExtension || m_extension.empty()) return m_fileName;
  if (m_extension[0] != L'.') return m_fileName + L"." + m_extension;
  return m_fileName + m_extension;
}

bool SplitProjectPath(const std::wstring& path, const std::wstring& projectsFolder, std::wstring& project,
                      std::wstring& file) {
  project.clear();
  file.clear();
  std::wstring rest;
  if (platform::ContainmentOf(path, projectsFolder, &rest) != platform::Containment::Inside) return false;
  const size_t slash = rest.find(L'\\');
  // "app\src\a.txt" gives project "app" and file "src\a.txt".
  if (slash == std::wstring::npos) {
    project = rest;
    file = L".";
  } else {
    project = rest.substr(0, slash);
    file = rest.substr(slash + 1);
  }
  return true;
}
