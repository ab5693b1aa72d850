// CFolderServices: the service family "folder". It answers the server's srv_req_folder_list with
// cl_resp_folder_list, an XML document attached as a temporary file:
//
//   <?xml version="1.0" encoding="utf-8" ?>
//   <response id="cl_resp_folder_list"><path>C:\Docs</path><values>
//   <folder name="Sub" timestamp="1700000000" allow_backup="true"></folder>
//   <file name="a.txt" timestamp="1700000000" size="10"></file>
//   </values>
//   </response>
//
// The path "\" or "/" asks for the drive list (a `volume` per drive root, never chosen for backup, then
// the special folders as `shortcut`s); any other path for the entries of that folder, files only with
// "include-files", the folders' own entries inside them with "include-subfolders". Names pass the XML
// escapes and the special-character escaping ('"' as "%22;", '%' as "%25;").
//
// The walk never leaves the tree it was asked for: links (reparse points) are not listed, a folder met
// a second time (a bind mount or mount point leading back up) is listed but not entered again, and no
// folder deeper than kMaxDepth levels below the listed one is entered. The walk runs on the inbound
// thread, which must not run out of stack on a loop. The answer is always sent; a folder that cannot
// be listed gives an empty list and a check report.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "protocol/ProtocolHandlerBase.h"

class CXmlWriter;

class CFolderServices : public CProtocolHandlerBase {
 public:
  explicit CFolderServices(IProtocolDispatcherInterfaceCallback* dispatcher);
  void RegisterHandlers() override;

  // Writes the answer for the path and sends it under the request's id and priority.
  void BuildFolderList(int32_t messageId, const std::wstring& path, bool includeFiles, bool includeSubfolders,
                       int32_t priority);

  // Levels of folders entered below the listed one at most (the listed folder's entries are level 1).
  static constexpr int kMaxDepth = 128;

 private:
  class c_m_SrvReqFolderList : public IProtocolHandler {
   public:
    explicit c_m_SrvReqFolderList(CFolderServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override;

   private:
    CFolderServices* m_pFamily;
  };

  // The folders entered so far in one answer, by volume serial and file index.
  using VisitedFolders = std::set<std::pair<uint32_t, uint64_t>>;

  void ListDrives(CXmlWriter& xml);
  void ListFolder(const std::wstring& path, bool includeFiles, bool includeSubfolders, CXmlWriter& xml);
  void ListFolderAt(const std::wstring& path, bool includeFiles, bool includeSubfolders, CXmlWriter& xml, int depth,
                    VisitedFolders& visited);
  void WriteShortcut(CXmlWriter& xml, int csidl, const std::wstring& label);
  static std::wstring GetSpecialFolderPath(int csidl);

  c_m_SrvReqFolderList m_folderList{this};
};
