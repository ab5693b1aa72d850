// The restore asset cache: the partial files of restored files whose download broke off, kept in the
// restore folder (the configuration folder + "\Restore\") under the destination path of their file, so
// that a later request with a start offset can continue the download. Its list is saved inside the
// restore manager's state file as the element "assetCache" and read back when the agent connects; then
// every file of the restore folder that no asset refers to is deleted.
//
//   <assetCache><asset name="C:\Restore\a.txt">C:\cfg\Restore\1700000000_~1-2-incoming.transfer</asset>LF
//   </assetCache>LF
//
// Names are compared exactly (case counts); at most one asset per name. Every operation holds the
// cache's lock for its whole run. The change event is signalled by every addition and removal and
// consumed by the manager's save check; until the list has been read once, WriteXml writes nothing, so
// a state file saved before the first connection keeps what the earlier run kept.
#pragma once

#include <list>
#include <string>

#include "Core/CSLockable.h"
#include "Core/FileTools.h"
#include "Core/RFThread.h"

class CXmlWriter;
class XMLElement;

class CRestoreCache {
 public:
  CRestoreCache();
  virtual ~CRestoreCache();
  CRestoreCache(const CRestoreCache&) = delete;
  CRestoreCache& operator=(const CRestoreCache&) = delete;

  // The configuration folder followed by "\Restore\".
  static std::wstring GetRestoreFolder();
  // The restore manager's state file in it, "restore_manager.xml".
  static std::wstring GetStateFilePath();

  // Clears the list, then takes every "asset" of the child "assetCache" whose file exists (the others are
  // dropped, logged at Information); signals the loaded event in every case.
  void ReadXml(const XMLElement& root);
  // The "assetCache" element, once the list has been read.
  void WriteXml(CXmlWriter& writer);
  // Deletes every entry of the restore folder that is no asset's file, except the ".xml" files and the
  // state file's backup copy.
  void RemoveUnreferencedFiles();
  // Replaces an asset of that name (its file deleted) by the file, moved into the restore folder; false
  // when the file does not exist or cannot be moved (it then stays where it was).
  bool Store(const std::wstring& name, const std::wstring& file);
  // Moves the file into the restore folder as "<seconds since 1970>_<its name>"; the new path, or empty
  // when the move failed.
  std::wstring MoveIntoCache(const std::wstring& file);
  // Takes the asset out of the cache: its file is moved to the target, or deleted without one. The asset
  // is removed whatever the file operation gave; false only when there is no such asset.
  bool Unstore(const std::wstring& name, const std::wstring& target);
  // Unstore without a target: the kept file is deleted.
  bool Remove(const std::wstring& name);
  // Copies the asset's file to the target (nothing to copy with an empty target); false without asset.
  bool CopyOut(const std::wstring& name, const std::wstring& target);
  bool HasAsset(const std::wstring& name);
  // The kept file's information; false without asset or when it cannot be read.
  bool GetAssetInfo(const std::wstring& name, FolderBrowser::FileInfo& info);
  // Whether some asset's file is exactly the path.
  bool IsFileReferenced(const std::wstring& path);
  // Consumes the change signal: whether an asset was added or removed since the last call.
  bool TakeChanged() { return m_changed.IsSet(); }
  // Whether the list has been read from the state file.
  bool IsLoaded() const { return m_loaded.Wait(0); }

 private:
  struct Asset {
    std::wstring name;  // the destination path of the restored file
    std::wstring file;  // the kept partial file inside the restore folder
  };

  // Under m_lock.
  std::list<Asset>::iterator Find(const std::wstring& name);
  bool UnstoreLocked(const std::wstring& name, const std::wstring& target);
  std::wstring MoveIntoCacheLocked(const std::wstring& file);

  CSLockable m_lock;
  std::list<Asset> m_assets;  // under m_lock, in the order stored
  EventObject m_changed{false};
  EventObject m_loaded{true};
};
