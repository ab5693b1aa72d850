// CDesktopIntegrationRequest: one message of the desktop-integration pipe (or an answer the engine or a
// folder handler makes for the status cache), with the reply document being written for it.
//
// Messages are UTF-16LE text, at most 32,768 bytes, ending at the first NUL or the end of the bytes;
// inside the agent every text is UTF-8. The first character decides:
//   "!gi|<path>"  1 icon information        "!gm|<path>"  2 context menu
//   "$<command>|<path>"  3 menu command
//   "!cc|", "!cr|", "!cm|", "!cd|" + path  4 copy, 5 rename, 6 move, 7 delete (copy hook)
//   "*<xml>"  an Office add-in message (kind 1, type 0)   ";<text>"  a debug message (type 0)
// Anything else reports the check failure "FALSE" and stays type 0. Every reply begins with the
// declaration line; a request nobody answers keeps only that line (the bare reply).
//
//   CDesktopIntegrationRequest r(CDesktopIntegrationRequest::DecodeMessage(bytes, count));
//   r.GetType();          // 1 for "!gi|C:\P\A\b.txt"
//   r.GetFolder();        // "C:\P\A"
//   r.GetName();          // "b.txt"
//   r.GetReplyText();     // "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n" ...
//
// A request is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/FileTools.h"
#include "Core/Utf8Stream.h"
#include "Core/XmlWriter.h"
#include "desktop/DI_CacheData.h"

class IDIFolderHandler;

class CDesktopIntegrationRequest {
 public:
  // Request types.
  enum : uint32_t {
    kTypeNone = 0,
    kTypeIconInfo = 1,
    kTypeMenu = 2,
    kTypeCommand = 3,
    kTypeCopy = 4,
    kTypeRename = 5,
    kTypeMove = 6,
    kTypeDelete = 7,
  };
  // Request kinds.
  enum : int32_t { kKindShell = 0, kKindOffice = 1 };
  // Cache states (set by the status cache's lookup).
  enum : int32_t { kFolderNotCached = 0, kItemNotCached = 1, kCacheNotConsulted = 2 };

  // The largest message the pipe takes, in bytes.
  static constexpr size_t kMaxMessageBytes = 32768;

  // The text of a message's UTF-16LE bytes, up to its first NUL character or the end of the bytes (an
  // odd last byte is ignored).
  static std::wstring DecodeMessage(const void* bytes, size_t count);

  // From a pipe message: parses it (see above).
  explicit CDesktopIntegrationRequest(const std::wstring& message);
  // For an item path (UTF-8): type 1, kind shell, claimed by the handler (may be null); the item's file
  // information is read.
  CDesktopIntegrationRequest(const std::string& path, IDIFolderHandler* handler);
  // Every field but the reply, which starts afresh with its own declaration line.
  CDesktopIntegrationRequest(const CDesktopIntegrationRequest& other);
  CDesktopIntegrationRequest& operator=(const CDesktopIntegrationRequest&) = delete;

  // Keeps the path, splits it into folder and name at its last backslash (a single trailing backslash
  // not counted, so it stays in the name) and reads the item's file information.
  void SetFullPath(const std::string& path);
  // The folder and name parts of a path as SetFullPath splits it.
  static void SplitPath(const std::string& path, std::string& folder, std::string& name);
  // The folder part of the item path as SetFullPath keeps it ("." and ".." steps resolved), without
  // reading the item's file information.
  static std::string FolderOf(const std::string& path);

  uint32_t GetType() const { return m_type; }
  int32_t GetKind() const { return m_kind; }
  bool IsOfficeKind() const { return m_kind == kKindOffice; }
  // The whole message; for an Office add-in message the XML text without "*".
  const std::string& GetRawText() const { return m_raw; }
  const std::string& GetCommand() const { return m_command; }
  const std::string& GetFolder() const { return m_folder; }
  const std::string& GetName() const { return m_name; }
  // The path as the message gave it.
  const std::string& GetPath() const { return m_path; }
  // The item path: folder + "\" + name, or the folder when the name is empty; and its wide form.
  std::string GetFullPath() const;
  std::wstring GetFullPathW() const;

  const FolderBrowser::FileInfo& GetFileInfo() const { return m_fileInfo; }
  bool IsFileInfoFound() const { return m_fileInfoFound; }
  // The file information was found and carries the directory attribute (0x10).
  bool IsFolderItem() const;
  // The file information was found and carries the hidden (0x2) or system (0x4) attribute.
  bool IsHiddenOrSystem() const;

  IDIFolderHandler* GetHandler() const { return m_handler; }
  void SetHandler(IDIFolderHandler* handler) { m_handler = handler; }
  int32_t GetCacheState() const { return m_cacheState; }
  void SetCacheState(int32_t state) { m_cacheState = state; }

  CDI_CacheData& Properties() { return m_properties; }
  const CDI_CacheData& Properties() const { return m_properties; }

  // The reply document's writer (no escaping of its own: callers XML-escape texts first) and the text
  // written so far (the declaration line at least).
  CXmlWriter& Writer() { return m_writer; }
  std::string GetReplyText() const { return m_reply.GetText(); }
  // Appends ready UTF-8 text to the reply.
  void AppendReply(const std::string& text);

 private:
  void Parse();
  // The Office add-in message's XML into the properties; its "documentFullName" becomes the path.
  void ParseOfficeMessage();

  std::string m_raw;
  std::string m_command;
  std::string m_folder;
  std::string m_name;
  std::string m_path;
  CUtf8StreamMem m_reply;
  CXmlWriter m_writer;  // over m_reply: declared after it
  uint32_t m_type = kTypeNone;
  int32_t m_kind = kKindShell;
  IDIFolderHandler* m_handler = nullptr;
  FolderBrowser::FileInfo m_fileInfo;
  bool m_fileInfoFound = false;
  int32_t m_cacheState = kCacheNotConsulted;
  CDI_CacheData m_properties;
};
