// The project list file: which local folder each synchronised project of this client lives in. A small
// text file "project_list_<client id>" in the engine's cache folder, one line "<project id>:<path>" per
// project, each ended by a line feed. The engine writes it from the sync store whenever its projects
// change and reads it when it must decide whether a master project folder without a database still
// holds projects worth recovering; its presence also marks the folder as this client's.
//
//   CProjectListFile file(*config);
//   if (file.HasExistingProjectFolder()) ...   // a listed project folder still exists
//   file.Write(db);                            // after the projects changed
//
// Each write is also kept as the list's last good copy, "backup_project_list_<client id>" beside it (a
// name that is no mark of ownership). A file that is not whole (cut inside a line, zero bytes, bytes that
// are no UTF-8) is damaged: its projects come from the copy, which then takes the file's place, and the
// damaged bytes are kept as "damaged_project_list_<client id>-<seconds>"; without a copy nothing is
// taken from it. Either way it is logged.
//
// The file is read and written, and its folder made, below the master project folder without following a
// link on the way. Engine thread only.
#pragma once

#include <map>
#include <string>

#include "base/SyncConfig.h"

namespace tarvo::sync {

class CSyncDatabase;

class CProjectListFile {
 public:
  explicit CProjectListFile(const CSyncConfig& config);

  const std::string& Path() const { return m_Path; }
  // A file (not a folder) is at the path.
  bool Exists() const;
  // Reads the file once: true when it was read (now or before), or when it was damaged and its copy was
  // read. A line is split at its first colon (a path keeps its own drive colon); a line without one is
  // logged and skipped; a later line of the same project wins.
  bool Load();
  // Load, and one listed folder exists.
  bool HasExistingProjectFolder();
  // Replaces the file with the store's projects whose root is InSync, AgentDirty or ServerDirty (the
  // cache folder is made, hidden, when missing). False when it could not be written; the old file then
  // stays whole.
  bool Write(CSyncDatabase& db);
  // Replaces the file (and its copy) with the lines; false when the file could not be written.
  bool WriteLines(const std::string& text);
  // Deletes the file and its copy (a list that must not be used again).
  void Delete();

  const std::map<std::string, std::string>& Projects() const { return m_Projects; }

 private:
  // Takes the projects of the text; false when it is not a whole list.
  bool Parse(const std::string& path, const std::string& text);

  std::string m_Path;
  std::string m_CopyPath;
  std::string m_AsideBase;  // the damaged file's name, without its time
  std::string m_Below;  // the master project folder, which holds the cache folder: the file is reached below it
  std::map<std::string, std::string> m_Projects;
  bool m_Loaded = false;
};

}  // namespace tarvo::sync
