/*
 * Writes an XML list of the projects, folders and files on disk, with what the store knows of
 * them, and sends it to the host as a file. The constructor starts the file and queues the master
 * folder's entries. Each Process call then adds one folder or project to m_Pending, flushes it and
 * wakes the command again, until both queues are empty and Close sends the reply. An error or a
 * connection change deletes the file instead.
 */
#include "engine/FileListCommand.h"

#include <exception>
#include <stdexcept>

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "command/CommandEngine.h"
#include "command/RequestCodec.h"
#include "db/CoreClient.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "db/SyncProjects.h"
#include "engine/FileCache.h"
#include "engine/UpdateEngine.h"
#include "store/SyncStore.h"
#include "windows/FileEntry.h"
#include "windows/FileOps.h"

namespace tarvo::sync {

namespace {

// The queue's closing markers: the end of a folder element and of a project element.
const char kEndFolder[] = "F";
const char kEndProject[] = "P";

// One attribute as the document writes it: a blank, the name, "=" and the value in double quotes.
std::string Attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + value + "\"";
}

// The entries of the folder, in byte order of their names, the folder reached below the master project
// folder without following a link: what is answered to the server never comes through one. False when
// it cannot be listed so.
bool ListSorted(const std::string& master, const std::string& folder, std::list<std::string>& names) {
  if (ListFolderMatchingBelow(master, folder, ".*", names) != os::SUCCESS) return false;
  names.sort();
  return true;
}

}  // namespace

const char CFileListCommand::kName[] = "FileList";

CFileListCommand::CFileListCommand(CUpdateEngine& engine, uint32_t messageId)
    : CServerCommand(0), m_Engine(engine), m_MessageId(messageId) {
  m_FileName = engine.Config()->ConfigFolder() + "\\sync_file_list_" +
               std::to_string(static_cast<int64_t>(SyncNow())) + ".xml";
  // The line break is written as the bytes the format has, whatever the platform's text mode does.
  m_Failed = os::WriteFileInPlace(m_FileName, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<projects>") != os::SUCCESS;
  // Set even when the write failed, so that Discard also removes a half-written file.
  m_Open = true;
  m_Master = engine.Config()->Folders().projectFolder;
  const std::string& master = m_Master;
  std::list<std::string> names;
  ListSorted(master, master, names);
  for (const std::string& name : names) m_ProjectQueue.push_back(MakeAbsolutePath(master, name));
}

CFileListCommand::~CFileListCommand() { Discard(); }

void CFileListCommand::Discard() {
  if (!m_Open) return;
  // The flag marks the file as this command's to delete. Clearing it makes a second call, such as
  // the destructor's after an abort, do nothing.
  m_Open = false;
  os::DeleteFile(m_FileName);
}

void CFileListCommand::Process(CCommandContext&) {
  try {
    if (m_Engine.Store() == nullptr) throw std::runtime_error("no sync store");
    // One step per call spreads a large tree over many calls. Folders are tried first, so a
    // project is finished before the next one begins. After a failed write both are skipped and
    // Close reports the failure.
    if (!m_Failed && (NextFolder() || NextProject())) {
      Flush();
      WakeNow();
      return;
    }
    Close();
  } catch (const std::exception& error) {
    LogError(std::string(kName) + " execute: item ID " + std::to_string(m_ItemId) + " failed: " + error.what());
    Discard();
    m_Engine.SendErrorResponse(m_MessageId, codes::FAILURE);
  }
  Finish();
}

void CFileListCommand::OnConnected(CCommandContext&) {
  LogInfo("Sync file list request aborted - agent reconnected");
  Discard();
  Finish();
}

void CFileListCommand::OnDisconnected(CCommandContext&) {
  LogInfo("Sync file list request aborted - agent disconnected");
  Discard();
  Finish();
}

bool CFileListCommand::NextFolder() {
  CSyncStore& store = *m_Engine.Store();
  while (!m_FolderQueue.empty()) {
    const std::string path = m_FolderQueue.front();
    m_FolderQueue.pop_front();
    if (path == kEndFolder) {
      m_Pending += "</folder>";
      continue;
    }
    if (path == kEndProject) {
      m_Pending += "</project>";
      continue;
    }
    std::list<std::string> names;
    // A folder that cannot be listed is dropped before its opening tag and end marker are written,
    // so the tags stay balanced.
    if (!ListSorted(m_Master, path, names)) continue;
    const CSmartPtr<CSyncItem> folder = store.GetItemByPathAndType(ITEM_FOLDER, path);
    m_Pending += "<folder" + Attribute("name", XmlEscape(GetFileName(path))) + FolderAttributes(folder) + ">";
    // The end marker must be queued before WriteEntries puts the sub-folders in front of it. With
    // sub-folders a and b the queue becomes b, a, "F": both are written with all below them before
    // "</folder>" closes this one.
    m_FolderQueue.push_front(kEndFolder);
    WriteEntries(folder, path, names);
    return true;
  }
  // Closing tags gathered on the way to an empty queue are not lost: they stay in m_Pending until
  // Process flushes after the next project, or Close does.
  return false;
}

bool CFileListCommand::NextProject() {
  CSyncStore& store = *m_Engine.Store();
  while (!m_ProjectQueue.empty()) {
    const std::string path = m_ProjectQueue.front();
    m_ProjectQueue.pop_front();
    const CSmartPtr<CSyncProject> project = store.PathCache().FindProjectForPath(path);
    if (!project) continue;
    const CSmartPtr<CSyncItem> root = project->GetRootFolder(*m_Engine.Database());
    if (!root->HasSrvFileId()) continue;
    StartProject(root, project->GetName(), path);
    return true;
  }
  return false;
}

void CFileListCommand::StartProject(const CSmartPtr<CSyncItem>& root, const std::string& projectName,
                                    const std::string& path) {
  m_Pending += "<project" + Attribute("id", root->GetSrvFileId()) + Attribute("name", XmlEscape(projectName)) +
               FolderAttributes(root) + ">";
  m_FolderQueue.push_front(kEndProject);
  std::list<std::string> names;
  // The result is not tested: the project element is already open and its end marker queued, so
  // the document stays balanced either way.
  ListSorted(m_Master, path, names);
  LogInfo("Sync generate file list for project " + root->ToString() + " (" + path + ")");
  WriteEntries(root, path, names);
}

void CFileListCommand::WriteEntries(const CSmartPtr<CSyncItem>& folder, const std::string& folderPath,
                                    const std::list<std::string>& names) {
  for (const std::string& name : names) {
    const std::string path = folderPath + "\\" + name;
    SFileEntry entry;
    if (entry.Load(path) != os::SUCCESS) continue;
    if (!entry.IsFolder()) {
      WriteFile(folder, name, entry);
    } else if (!os::IsLinkAt(path)) {
      // Sub-folders go to the front: they are written after the files, the last name first.
      m_FolderQueue.push_front(path);
    }
  }
}

void CFileListCommand::WriteFile(const CSmartPtr<CSyncItem>& folder, const std::string& name, const SFileEntry& entry) {
  m_Pending += "<file" + Attribute("name", XmlEscape(name)) + Attribute("size", std::to_string(entry.size)) +
               Attribute("timestamp", std::to_string(entry.mtime));
  CSmartPtr<CSyncItem> item;
  if (folder) {
    CSyncStore& store = *m_Engine.Store();
    // The file id is tried first, so a file renamed within the folder is still matched to its
    // item; the name is the fallback. Both lookups are limited to this folder, so an item recorded
    // under another parent is not matched.
    if (entry.fileId != 0) item = store.GetItemByNodeId(folder->GetId(), static_cast<int64_t>(entry.fileId));
    if (!item) item = store.GetItemByLocalName(folder->GetId(), name);
  }
  if (item) {
    if (item->HasSrvFileId()) m_Pending += Attribute("fileid", item->GetSrvFileId());
    if (item->HasMd5()) {
      m_Pending += Attribute("md5", item->GetMd5());
      if (item->HasSignature() && item->GetSignature() != item->GetMd5()) m_Pending += Attribute("signature", "true");
    }
    // The size and timestamp above describe the file on disk; the unapplied values describe a
    // version that lies in the cache and is not yet placed.
    SFileEntry copy;
    if (item->GetStatus() == PENDING_DELETE) {
      m_Pending += Attribute("delete", "true");
    } else if (item->GetStatus() == PENDING_UPDATE && m_Engine.FileCache().FindCachedCopy(*item, copy)) {
      m_Pending += Attribute("unapplied_size", std::to_string(copy.size)) +
                   Attribute("unapplied_date", std::to_string(copy.mtime));
    }
  }
  m_Pending += "/>";
}

std::string CFileListCommand::FolderAttributes(const CSmartPtr<CSyncItem>& folder) {
  // A folder the store does not know gets no attributes, and WriteFile then writes its files with
  // name, size and timestamp alone.
  if (!folder) return std::string();
  std::string text;
  if (folder->HasSrvFileId()) text += Attribute("fileid", folder->GetSrvFileId());
  if (folder->GetStatus() == PENDING_DELETE) text += Attribute("delete", "true");
  return text + Attribute("perm", std::to_string(folder->GetPermissions()));
}

void CFileListCommand::Flush() {
  if (m_Pending.empty()) return;
  // A failure is remembered rather than thrown, and the text is dropped either way, so nothing is
  // appended after a gap.
  if (!m_Failed && os::AppendToFile(m_FileName, m_Pending) != os::SUCCESS) m_Failed = true;
  m_Pending.clear();
}

void CFileListCommand::Close() {
  m_Pending += "</projects>";
  Flush();
  if (m_Failed || !os::FileExists(m_FileName)) {
    LogError("Sync project file list could not be written: " + m_FileName);
    Discard();
    m_Engine.SendErrorResponse(m_MessageId, codes::FAILURE);
    return;
  }
  // From here on neither Discard nor the destructor deletes the file, so the flag is cleared
  // before the path is handed to the host.
  m_Open = false;
  LogInfo("Sync project file list generated...");
  if (CAmbisyncCoreClient* host = m_Engine.CoreClient()) {
    host->SendFileReply(kReplyType, m_MessageId, m_FileName, true, 0);
  }
}

}  // namespace tarvo::sync
