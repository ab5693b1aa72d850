// The init document of one project ("cl_sync_resp_init"): the project's root folder and every folder
// and file below it as the sync database holds them, with the marks of what the agent changed, for the
// server to compare with its own view. One generator writes one document and is then dropped.
//
//   <?xml version="1.0" encoding="utf-8"?>LF
//   <request id="cl_sync_resp_init"><parameters><projectid>p-1</projectid>LF
//   <project id="p-1" name="Plans" perm="60"><folder id="d-1" name="Docs" date="..." perm="60">
//   <file id="f-1" name="a.txt" size="3" date="..." md5="..." lut="..."/>LF
//   </folder>LF
//   </project>LF
//   </parameters>LF
//   </request>LF
//
// Left out: placeholders, items being deleted, obsolete items whose command awaits the server, dirty
// items in conflict and server-dirty files not waiting for a rename; an obsolete item marked for
// recovery is left out with everything below it and counted. With "purge-input" the server's pending
// input is dropped first: a server item without local name is deleted after the document is written,
// other server-dirty items and deletions the server knows of are reset to in sync.
//
// Engine thread only, while the engine runs.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "base/ParameterMap.h"
#include "base/XmlStreamWriter.h"

namespace tarvo::sync {

class CSyncItem;
class CSyncProject;
class CUpdateEngine;

class CGenerateInitXml {
 public:
  // The message type of "cl_sync_resp_init".
  static constexpr uint32_t kInitResponseType = 166;

  // Writes the XML declaration.
  explicit CGenerateInitXml(CUpdateEngine& engine);
  CGenerateInitXml(const CGenerateInitXml&) = delete;
  CGenerateInitXml& operator=(const CGenerateInitXml&) = delete;

  // The server's "srv_sync_req_init": "projectid" (required, the root folder's server file id),
  // "fullscan" and "purge-input" (each only the exact text "true" counts). Answers the request, then
  // sends the document and, for a full scan, has the project folder scanned again. Refusals:
  // "INVALID_PARAMETER" without "projectid", "FILE_NOT_FOUND" for an id that is not a project root's or
  // a document that could not be written; an error afterwards is answered by its kind.
  void HandleRequest(uint32_t messageId, const ParameterMap& parameters);
  // Writes the document of the project whose root folder is the item; false (the text incomplete, not
  // to be sent) when there is no such project or an error was caught and reported.
  bool Generate(const CSyncItem& root);

  std::string Text() const { return m_Stream.str(); }
  uint32_t LeftOutRecoveryItems() const { return m_LeftOutRecoveryItems; }

 private:
  void WriteProject(const CSyncProject& project);
  void WriteChildren(const CSyncItem& folder);
  void WriteItem(const CSyncItem& item);
  // Whether the item goes into the document (after PurgeItem, with purge-input).
  bool ShouldWrite(CSyncItem& item);
  // True when the item exists only on the server and is to be deleted (put on the purge list).
  bool PurgeItem(CSyncItem& item);
  // "dirty"="Y" for a local change the server has not taken, or an item the server does not know.
  void WriteDirtyMark(const CSyncItem& item);
  // Deletes the purge list's rows in one transaction.
  void Purge();

  CUpdateEngine& m_Engine;
  bool m_PurgeInput = false;
  std::ostringstream m_Stream;
  CXmlStreamWriter m_Writer;
  uint32_t m_LeftOutRecoveryItems = 0;
  std::vector<int64_t> m_PurgeList;
};

}  // namespace tarvo::sync
