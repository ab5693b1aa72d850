#include "engine/ProjectListFile.h"

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "db/SyncDatabase.h"
#include "windows/FileOps.h"

namespace tarvo::sync {

namespace {
// The item statuses of a project root that is still synchronised (InSync, AgentDirty, ServerDirty).
bool IsListedStatus(int32_t status) { return status >= 0 && status <= 2; }
}  // namespace

CProjectListFile::CProjectListFile(const CSyncConfig& config)
    : m_Path(MakeAbsolutePath(config.Folders().cacheFolder, "project_list_" + config.ClientId())),
      m_Below(config.Folders().projectFolder) {}

bool CProjectListFile::Exists() const { return os::FileExists(m_Path) && !os::IsFolder(m_Path); }

bool CProjectListFile::Load() {
  if (m_Loaded) return true;
  m_Projects.clear();
  std::string text;
  if (!Exists() || !os::ReadWholeFile(m_Below, m_Path, text)) {
    LogError(m_Path + " not loaded");
    return false;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    std::string id, path;
    if (!SplitOnce(line, ':', id, path)) {
      LogError(m_Path + ": ignored line: " + line);
      continue;
    }
    LogError(id + " -> " + path);
    m_Projects[id] = path;
  }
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
  std::string folder, name;
  if (SplitPath(m_Path, folder, name)) os::CreateHiddenFolder(m_Below, folder);
  std::string text;
  sqlite3x::sqlite3_command select(db,
                                   "select f.srv_file_id, f.status, p.path, ifnull(f.name,f.server_name) from "
                                   "sync_projects p join sync_items f on p.folder_id=f.id");
  sqlite3x::sqlite3_reader reader = select.executereader();
  while (reader.read()) {
    if (reader.isnull(0) || !IsListedStatus(reader.getint(1))) continue;
    text += reader.getstring(0) + ":" + reader.getstring(2) + "\\" + reader.getstring(3) + "\n";
  }
  const os::EStatusCode status = os::WriteWholeFile(m_Below, m_Path, text);
  if (status != os::SUCCESS) LogError("Cannot write " + m_Path + ": error " + std::to_string(status));
  return status == os::SUCCESS;
}

}  // namespace tarvo::sync
