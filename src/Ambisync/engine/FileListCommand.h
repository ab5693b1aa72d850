// The server's request for the agent's view of every synchronised file ("srv_sync_req_syncfilelist",
// sync kind 20): the command writes, one folder per step, a document listing each project folder below
// the master project folder with its files' sizes and times on disk and the state the store holds for
// them, and hands the finished file to the host as the request's reply file (type 32, temporary: the
// host deletes it once sent).
//
//   <?xml version="1.0" encoding="utf-8"?>CR LF
//   <projects><project id="p-1" name="Plans" fileid="p-1" perm="60"><file name="a.txt" size="3"
//   timestamp="1700000000" fileid="f-1" md5="..."/><folder name="Docs" fileid="d-1" perm="60">...
//   </folder></project></projects>
//
// No other white space. A folder's attributes come from its folder item ("fileid" when set, "delete"
// for PendingDelete, always "perm"), none without one; a file's from its item among the folder item's
// children, found by node id or by name ("fileid", "md5", "signature" when it differs from the MD5,
// "delete" for PendingDelete, or the size and time of a downloaded copy not yet placed). Files come
// before the sub-folders, which follow in descending name order. Projects whose root has no server id,
// hidden and system entries, folders that cannot be listed, entries that cannot be read and links to
// folders (which could lead back up the tree) are left out.
//
// The file is "sync_file_list_<seconds since 1970>.xml" in the configuration folder. A change of the
// server link ends the command without a reply and deletes the partial file, as does destroying the
// command before it is done. A document that could not be written (the file not created, a write
// failed) or a step that failed is answered "FAILURE" instead, and the file is deleted.
//
// Engine thread only.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "command/Command.h"
#include "base/ReferenceCounted.h"

namespace tarvo::sync {

class CSyncItem;
class CUpdateEngine;
struct SFileEntry;

class CFileListCommand : public CServerCommand {
 public:
  static constexpr uint32_t kReplyType = 32;
  static const char kName[];

  // Creates the file, writes the document's head and queues the master project folder's entries.
  CFileListCommand(CUpdateEngine& engine, uint32_t messageId);
  // Deletes the file while it is still being written.
  ~CFileListCommand() override;

  const char* Name() const override { return kName; }
  // One step: at most one folder element; the document is closed and sent when nothing is left.
  void Process(CCommandContext& context) override;
  void OnConnected(CCommandContext& context) override;
  void OnDisconnected(CCommandContext& context) override;

  const std::string& FileName() const { return m_FileName; }

 protected:
  void Execute(CCommandContext&) override {}

 private:
  bool NextFolder();
  bool NextProject();
  void StartProject(const CSmartPtr<CSyncItem>& root, const std::string& projectName, const std::string& path);
  void WriteEntries(const CSmartPtr<CSyncItem>& folder, const std::string& folderPath,
                    const std::list<std::string>& names);
  void WriteFile(const CSmartPtr<CSyncItem>& folder, const std::string& name, const SFileEntry& entry);
  // The attributes of a folder element from the folder's item (none without one).
  static std::string FolderAttributes(const CSmartPtr<CSyncItem>& folder);
  // Appends the text written during the step to the file.
  void Flush();
  void Close();
  // Closes and deletes the file while it is open.
  void Discard();

  CUpdateEngine& m_Engine;
  uint32_t m_MessageId;
  std::string m_FileName;
  std::string m_Master;  // the master project folder, below which every listed folder lies
  bool m_Open = false;
  bool m_Failed = false;
  std::string m_Pending;
  std::list<std::string> m_ProjectQueue;
  std::list<std::string> m_FolderQueue;
};

}  // namespace tarvo::sync
