#include "engine/ProjectListFile.h"

#include <ctime>

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "db/SyncDatabase.h"
#include "windows/FileOps.h"
#include "windows.h"

namespace tarvo::sync {

namespace {
// The item statuses of a project root that is still synchronised (InSync, AgentDirty, ServerDirty).
bool IsListedStatus(int32_t status) { return status >= 0 && status <= 2; }

// Whether the bytes can be a list the engine wrote: text without zero bytes (a zeroed file), UTF-8 as the
// store's paths are (random bytes), every line ended by its line feed (a file cut short). An empty list
// is whole: no project is listed.
bool IsWholeList(const std::string& text) {
  if (text.empty()) return true;
  if (text.back() != '\n' || text.find('\0') != std::string::npos) return false;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr,
                             0) != 0;
}
}  // namespace

CProjectListFile::CProjectListFile(const CSyncConfig& config)
    : m_Path(MakeAbsolutePath(config.Folders().cacheFolder, "project_list_" + config.ClientId())),
      m_CopyPath(MakeAbsolutePath(config.Folders().cacheFolder, "backup_project_list_" + config.ClientId())),
      m_AsideBase(MakeAbsolutePath(config.Folders().cacheFolder, "damaged_project_list_" + config.ClientId())),
      m_Below(config.Folders().projectFolder) {}

bool CProjectListFile::Exists() const { return os::FileExists(m_Path) && !os::IsFolder(m_Path); }

bool CProjectListFile::Parse(const std::string& path, const std::string& text) {
  m_Projects.clear();
  if (!IsWholeList(text)) return false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    std::string id, projectPath;
    if (!SplitOnce(line, ':', id, projectPath)) {
      LogError(path + ": ignored line: " + line);
      continue;
    }
    LogError(id + " -> " + projectPath);
    m_Projects[id] = projectPath;
  }
  return true;
}

bool CProjectListFile::Load() {
  if (m_Loaded) return true;
  m_Projects.clear();
  std::string text;
  if (!Exists() || !os::ReadWholeFile(m_Below, m_Path, text)) {
    LogError(m_Path + " not loaded");
    return false;
  }
  if (Parse(m_Path, text)) {
    m_Loaded = true;
    return true;
  }
  // Damaged: its bytes are kept aside, and the last good copy is read and put in its place (the file
  // stays where it is until then: it is also the folder's mark of ownership).
  const std::string aside = m_AsideBase + "-" + std::to_string(static_cast<int64_t>(time(nullptr)));
  if (os::WriteWholeFile(m_Below, aside, text) != os::SUCCESS) LogError("Cannot keep the damaged " + m_Path);
  std::string copy;
  if (!os::FileExists(m_CopyPath) || !os::ReadWholeFile(m_Below, m_CopyPath, copy) || !Parse(m_CopyPath, copy)) {
    LogCritical(m_Path + " is damaged (kept as " + aside + ") and has no good copy: no project is taken from it");
    return false;
  }
  LogCritical(m_Path + " is damaged (kept as " + aside + "); its last good copy " + m_CopyPath + " is used");
  if (os::WriteWholeFile(m_Below, m_Path, copy) != os::SUCCESS) LogError("Cannot write " + m_Path + " from its copy");
  m_Loaded = true;
  return true;
}

bool CProjectListFile::HasExistingProjectFolder() {
  if (!Load()) return false;
  for (const auto& [id, path] : m_Projects) {
    if (os::IsFolder(path)) return true;
  }
  return false;
}

bool CProjectListFile::Write(CSyncDatabase& db) {
  std::string text;
  sqlite3x::sqlite3_command select(db,
                                   "select f.srv_file_id, f.status, p.path, ifnull(f.name,f.server_name) from "
                                   "sync_projects p join sync_items f on p.folder_id=f.id");
  sqlite3x::sqlite3_reader reader = select.executereader();
  while (reader.read()) {
    if (reader.isnull(0) || !IsListedStatus(reader.getint(1))) continue;
    text += reader.getstring(0) + ":" + reader.getstring(2) + "\\" + reader.getstring(3) + "\n";
  }
  return WriteLines(text);
}

bool CProjectListFile::WriteLines(const std::string& text) {
  std::string folder, name;
  if (SplitPath(m_Path, folder, name)) os::CreateHiddenFolder(m_Below, folder);
  // The file first: the copy is only ever a list that was written whole.
  const os::EStatusCode status = os::WriteWholeFile(m_Below, m_Path, text);
  if (status != os::SUCCESS) {
    LogError("Cannot write " + m_Path + ": error " + std::to_string(status));
    return false;
  }
  const os::EStatusCode copied = os::WriteWholeFile(m_Below, m_CopyPath, text);
  if (copied != os::SUCCESS) LogError("Cannot write " + m_CopyPath + ": error " + std::to_string(copied));
  return true;
}

void CProjectListFile::Delete() {
  os::DeleteFile(m_Path);
  os::DeleteFile(m_CopyPath);
}

}  // namespace tarvo::sync
