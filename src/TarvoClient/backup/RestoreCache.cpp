/*
 * Keeps a list of names and kept files in step with the restore folder on disk. ReadXml fills the
 * list and has to run before RemoveUnreferencedFiles, which would otherwise take the kept files
 * for strays. Store and Unstore then move files in and out and signal m_changed, which the owner
 * polls through TakeChanged to decide when to save through WriteXml. Public operations take m_lock
 * themselves; Find and the methods ending in Locked rely on the caller holding it.
 */
#include "backup/RestoreCache.h"

#include <algorithm>
#include <ctime>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "Core/XMLElement.h"
#include "Core/XmlWriter.h"
#include "config/TarvoClientSettings.h"

namespace {

LogClient& Log() {
  static LogClient log("CRC");
  return log;
}

}  // namespace

CRestoreCache::CRestoreCache() = default;
CRestoreCache::~CRestoreCache() = default;

std::wstring CRestoreCache::GetRestoreFolder() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return (settings ? settings->GetConfigFolder() : std::wstring()) + L"\\Restore\\";
}

std::wstring CRestoreCache::GetStateFilePath() { return GetRestoreFolder() + L"restore_manager.xml"; }

std::list<CRestoreCache::Asset>::iterator CRestoreCache::Find(const std::wstring& name) {
  // The iterator is good only while the caller keeps m_lock, since another thread could erase the
  // entry afterwards.
  return std::find_if(m_assets.begin(), m_assets.end(), [&](const Asset& asset) { return asset.name == name; });
}

void CRestoreCache::ReadXml(const XMLElement& root) {
  CSLockGuard guard(m_lock);
  m_assets.clear();
  // Earlier changes belong to the list just dropped, so they must not cause a save of the fresh
  // one.
  m_changed.Reset();
  XMLElement cache = root.FindChild(L"assetCache");
  for (XMLElement it = cache.ChildrenBegin(), end = cache.ChildrenEnd(); it != end; it.Next()) {
    if (it.NodeName() != L"asset") continue;
    Asset asset{it.GetAttribute(L"name"), it.GetText()};
    const std::wstring line = L"name = " + asset.name + L", file = " + asset.file;
    // Of two entries with the same name the first wins. The later one is logged as missing too,
    // and its file becomes a stray unless another asset names it.
    if (!asset.file.empty() && PathFileExistsW(asset.file.c_str()) && Find(asset.name) == m_assets.end()) {
      Log().Trace(L"LoadingCacheItem: " + line);
      m_assets.push_back(asset);
    } else {
      Log().Info(L"MissingCacheItem: " + line);
    }
  }
  m_loaded.Set();
}

void CRestoreCache::WriteXml(CXmlWriter& writer) {
  // This test can precede the lock because ReadXml sets the event while holding m_lock: a writer
  // that gets past here waits for the complete list.
  if (!IsLoaded()) return;
  CSLockGuard guard(m_lock);
  writer.StartElement(std::wstring(L"assetCache"), true);
  for (const Asset& asset : m_assets) {
    writer.StartElement(std::wstring(L"asset"), false);
    writer.WriteAttribute(std::wstring(L"name"), asset.name);
    writer.CloseStartTag();
    writer.WriteText(XmlEscape(asset.file));
    writer.EndElement();
  }
  writer.EndElement();
}

void CRestoreCache::RemoveUnreferencedFiles() {
  // Held for the whole sweep, so that Store cannot move a file in between the listing and the
  // comparison and lose it.
  CSLockGuard guard(m_lock);
  const std::wstring folder = GetRestoreFolder();
  // The state file's previous copy, which its loader falls back to, is the manager's, not stray.
  const std::wstring stateBackup = GetBackupFileName(GetStateFilePath());
  WIN32_FIND_DATAW data;
  // Listed as reached from the drive's root without a link: a link in the folder's place would name
  // somebody else's files to delete.
  platform::ScopedFindHandle found(FindFirstFileBelowLong(std::wstring(), folder + L"*.*", &data));
  if (!found.IsValid()) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    // Must come out spelled as MoveIntoCacheLocked builds it, because the comparison with
    // asset.file below is exact. A kept path that differs only in case would count as
    // unreferenced.
    const std::wstring path = RemoveTrailingBackslash(folder) + L"\\" + name;
    // A damaged state file set aside by the load is kept for whoever looks into it.
    if (EqualsNoCase(CSplitPath(path).GetExtension(), L".xml") || path == stateBackup ||
        path.rfind(GetStateFilePath() + L".damaged-", 0) == 0)
      continue;
    const bool referenced = std::any_of(m_assets.begin(), m_assets.end(),
                                        [&](const Asset& asset) { return asset.file == path; });
    if (!referenced) DeleteOwnerOnlyFile(path);
  } while (FindNextFileW(found.Get(), &data));
}

bool CRestoreCache::Store(const std::wstring& name, const std::wstring& file) {
  CSLockGuard guard(m_lock);
  // The old asset goes before the new file is examined, so a false result leaves no asset under
  // this name. The file passed in must not be the one already kept under it, as this step deletes
  // that one.
  UnstoreLocked(name, std::wstring());
  // Answers a missing file here, before the Check in MoveIntoCacheLocked would meet it.
  if (file.empty() || !PathFileExistsW(file.c_str())) return false;
  const std::wstring kept = MoveIntoCacheLocked(file);
  Log().Trace(L"new entry: name=" + name + L", file=" + kept);
  if (kept.empty()) return false;
  m_assets.push_back({name, kept});
  m_changed.Set();
  return true;
}

// Adds no asset: until one refers to the moved file, RemoveUnreferencedFiles treats it like any
// other entry of the folder.
std::wstring CRestoreCache::MoveIntoCache(const std::wstring& file) {
  CSLockGuard guard(m_lock);
  return MoveIntoCacheLocked(file);
}

std::wstring CRestoreCache::MoveIntoCacheLocked(const std::wstring& file) {
  Check(FolderBrowser::FileExists(file), "FileExists(filename)", __LINE__, "RestoreCache");
  // The time prefix separates files of one name that arrive in different seconds: part.transfer
  // moved at 1700000000 becomes 1700000000_part.transfer.
  const std::wstring kept = GetRestoreFolder() + Int64ToWString(static_cast<int64_t>(std::time(nullptr))) + L"_" +
                            CSplitPath(file).GetFileName(true);
  Log().Trace(L"Moving: " + file + L" to cache as:" + kept);
  if (!_MoveFile(file, kept)) return std::wstring();
  return kept;
}

bool CRestoreCache::Unstore(const std::wstring& name, const std::wstring& target) {
  CSLockGuard guard(m_lock);
  return UnstoreLocked(name, target);
}

bool CRestoreCache::UnstoreLocked(const std::wstring& name, const std::wstring& target) {
  auto found = Find(name);
  if (found == m_assets.end()) {
    Log().Trace(target.empty() ? L"unable to delete asset: " + name
                               : L"unable to unstore asset: " + name + L" (not found)");
    return false;
  }
  Log().Trace(L"Unstoring: " + name + L" to: " + target);
  if (!target.empty()) {
    // A failed move still drops the asset and returns true, so the result does not prove that the
    // target exists. A file left behind is then unreferenced and goes with the next sweep.
    if (!_MoveFile(found->file, target)) Log().Trace(L"Unstoring failed: " + found->file);
  } else {
    DeleteOwnerOnlyFile(found->file);
  }
  // Erased last, because the steps above still read the path through the iterator.
  m_assets.erase(found);
  m_changed.Set();
  return true;
}

bool CRestoreCache::Remove(const std::wstring& name) { return Unstore(name, std::wstring()); }

bool CRestoreCache::CopyOut(const std::wstring& name, const std::wstring& target) {
  CSLockGuard guard(m_lock);
  auto found = Find(name);
  if (found == m_assets.end()) {
    Log().Trace(L"asset(" + name + L") not found");
    return false;
  }
  // HasAsset relies on this exit: it answers from the list alone, without looking at the disk.
  if (target.empty()) return true;
  return _CopyFile(found->file, target);
}

bool CRestoreCache::HasAsset(const std::wstring& name) { return CopyOut(name, std::wstring()); }

bool CRestoreCache::GetAssetInfo(const std::wstring& name, FolderBrowser::FileInfo& info) {
  CSLockGuard guard(m_lock);
  auto found = Find(name);
  // The test against end() must stay first, as it guards the access to found->file.
  return found != m_assets.end() && FolderBrowser::GetFileInfoDirect(info, found->file);
}

bool CRestoreCache::IsFileReferenced(const std::wstring& path) {
  CSLockGuard guard(m_lock);
  return std::any_of(m_assets.begin(), m_assets.end(), [&](const Asset& asset) { return asset.file == path; });
}
