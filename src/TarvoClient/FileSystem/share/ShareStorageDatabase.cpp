// The share storage's file database: the share trees written as a complete share-info document in
// database mode (with short names, store states, attributes, thumbnail states and volume ids), read
// back once when the worker starts.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <list>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "Core/CSleepThrottle.h"
#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LongPath.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "Core/TimeTool.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "FileSystem/share/ShareStorage.h"
#include "config/PathTools.h"
#include "config/TarvoClientSettings.h"

namespace {

// A decimal attribute as a signed number of the type's range; 0 for text that is no such number.
int64_t ParseSigned(const std::wstring& text, int64_t low, int64_t high) {
  if (text.empty()) return 0;
  wchar_t* end = nullptr;
  errno = 0;
  long long value = std::wcstoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != 0 || value < low || value > high) return 0;
  return value;
}

int32_t ParseInt32(const std::wstring& text) { return static_cast<int32_t>(ParseSigned(text, INT32_MIN, INT32_MAX)); }

// After a load every folder is stored when it has no children or all of them are stored, children
// first so the rule carries up through every level.
class StoreStateRecomputeIterator : public NodeIterator {
 public:
  StoreStateRecomputeIterator() : NodeIterator(true) {}
  void Visit(Node* node) override {
    if (!node->IsFolder()) return;
    bool stored = node->GetChildren().empty() || node->AllChildrenStored();
    node->SetStoreState(stored ? 1 : 2, stored ? static_cast<int64_t>(std::time(nullptr)) : 0);
  }
};

class ClearChangeCountsIterator : public NodeIterator {
 public:
  void Visit(Node* node) override { node->SetChangeCount(0); }
};

}  // namespace

std::wstring ShareStorage::GetDatabasePath() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return settings ? settings->GetShareInfoPath(L"") : m_xmlFilename;
}

bool ShareStorage::KeepLoading() const { return IsThreadRunning() && !g_ShuttingDown.load(); }

std::wstring ShareStorage::MakeUniqueShareName(const std::wstring& name) {
  std::wstring candidate = name;
  for (int n = 1; m_storages.count(candidate) != 0; ++n) candidate = name + L"_" + std::to_wstring(n);
  return candidate;
}

Storage* ShareStorage::AddStorage(const std::wstring& name, const std::wstring& path, bool online,
                                  const std::wstring& volumeId) {
  m_log.Info(L"AddStorage: " + name + L":" + path);
  auto storage = std::make_unique<Storage>();
  storage->SetShareName(MakeUniqueShareName(name));
  storage->SetShareRoot(path, volumeId);
  Storage* added = storage.get();
  m_storages[path] = std::move(storage);
  if (online) RequestScan(path, true);
  return added;
}

// The deepest nesting of entries a database file may hold: deeper than any real folder tree (a Windows
// path of 32,767 characters has at most about 16,000 levels, real trees a few dozen).
constexpr size_t kMaxLoadDepth = 1024;

// A folder whose entries are being read: where its next entry is, its path, and the short names of
// what its folder on disk holds (listed once, when the first entry without a stored short name needs
// one; never when the folder is known not to be on disk).
struct ShareStorage::LoadFolder {
  XMLElement next;
  XMLElement end;
  Node* node = nullptr;
  std::wstring path;
  const std::wstring* share = nullptr;  // the share's root, which the listing stays below
  bool onDisk = true;
  bool listed = false;
  std::unordered_map<std::string, std::string> shortNames;

  const std::string* ShortNameOnDisk(const std::string& name) {
    if (!onDisk) return nullptr;
    if (!listed) {
      listed = true;
      std::list<FolderBrowser::FileInfo> entries;
      FolderBrowser::ListEntriesBelow(*share, path + L"\\*", entries);
      for (FolderBrowser::FileInfo& entry : entries) shortNames.emplace(std::move(entry.name), std::move(entry.shortName));
    }
    auto found = shortNames.find(name);
    return found == shortNames.end() ? nullptr : &found->second;
  }
  // Whether an entry of this folder may exist on disk: not when this folder is not there.
  bool MayHold(const std::string& name) const { return onDisk && (!listed || shortNames.count(name) != 0); }
};

Node* ShareStorage::LoadEntry(const XMLElement& element, LoadFolder& folder, ShareStatistics& statistics, bool& broken) {
  g_NodeWalkThrottle().Tick();

  FolderBrowser::FileInfo info;
  info.name = _W2S(UnescapeSpecialChars(element.GetAttribute(L"name")));
  std::wstring shortName = UnescapeSpecialChars(element.GetAttribute(L"name_8_3"));
  if (!shortName.empty()) {
    info.shortName = _W2S(shortName);
  } else if (const std::string* onDisk = folder.ShortNameOnDisk(info.name)) {
    info.shortName = *onDisk;
  }
  if (info.shortName.empty()) info.shortName = info.name;
  // The date is written as the unsigned low 32 bits; reading it the same way keeps dates after 2038.
  info.writeTime = Storage::ParseEntryDate(element.GetAttribute(L"date"));
  info.size = static_cast<uint64_t>(ParseSigned(element.GetAttribute(L"size"), INT64_MIN, INT64_MAX));
  bool hasChildren = element.ChildrenBegin() != element.ChildrenEnd();
  bool isFolder = element.GetAttribute(L"type") == L"folder";
  if (isFolder) {
    info.attributes = 0x10;
  } else if (hasChildren) {
    broken = true;  // a file cannot hold entries: the whole file is not to be trusted
  }

  int64_t storeDate = ParseInt32(element.GetAttribute(L"date_stored"));
  std::wstring store = element.GetAttribute(L"store");
  int32_t storeState = store == L"Y" ? 1 : store == L"N" ? 2 : 0;
  int32_t thumb = ParseInt32(element.GetAttribute(L"thumb"));

  auto node = std::make_unique<Node>(info);
  node->ClearChangeState();
  node->SetStoreState(storeState, storeDate);
  node->SetThumbnailState(thumb);
  node->SetAttributeText(element.GetAttribute(L"attrib"));
  node->SetObsolete(false);

  if (folder.node->FindChild(info.name, FIND_ALL)) {
    m_log.Info(L" load -- dupe skipped " + _S2W(info.name));
    return nullptr;
  }
  Node* added = folder.node->AddChild(node.release());
  added->CountInto(statistics);
  return added;
}

bool ShareStorage::LoadEntries(const XMLElement& share, Node* root, ShareStatistics& statistics) {
  // An explicit stack of open folders: a file nested however deep cannot exhaust the thread's stack.
  std::vector<LoadFolder> open;
  open.emplace_back();
  open.back().next = share.ChildrenBegin();
  open.back().end = share.ChildrenEnd();
  open.back().node = root;
  open.back().path = root->GetPath();
  const std::wstring shareRoot = open.back().path;
  open.back().share = &shareRoot;
  bool broken = false;
  while (!open.empty() && !broken && KeepLoading()) {
    LoadFolder& folder = open.back();
    if (folder.next == folder.end) {
      open.pop_back();
      continue;
    }
    XMLElement element = folder.next;
    folder.next.Next();
    Node* added = LoadEntry(element, folder, statistics, broken);
    if (broken || !added || !added->IsFolder() || element.ChildrenBegin() == element.ChildrenEnd()) continue;
    if (open.size() >= kMaxLoadDepth) {
      m_log.Info(L"entries nested deeper than " + std::to_wstring(kMaxLoadDepth) + L" levels below " + folder.path +
                 L": the database cannot be trusted");
      return false;
    }
    LoadFolder child;
    child.next = element.ChildrenBegin();
    child.end = element.ChildrenEnd();
    child.node = added;
    child.path = folder.path + L"\\" + added->GetName();
    child.share = &shareRoot;
    child.onDisk = folder.MayHold(added->GetNameA());
    open.push_back(std::move(child));
  }
  return !broken;
}

bool ShareStorage::LoadDatabase(const std::wstring& path) {
  TimeTool timer;
  timer.Start();
  m_xmlFilename = path;
  LogClient shs("Shs");
  if (!FolderBrowser::FileExists(path) && !FolderBrowser::FileExists(GetBackupFileName(path))) {
    shs.Info(L"Storage file " + path + L" does not exist");
    return false;
  }
  shs.Info(L"Loading data from " + path);
  XMLElement root;
  // A file that is missing or damaged reads from the backup the last save left.
  bool loaded = XMLServices::LoadSavedFile(path, root, L"desktop") != XMLServices::SavedCopy::kNone;
  bool sequenceRead = false;
  bool broken = false;
  if (loaded && root.NodeName() == L"desktop" && !root.GetAttribute(L"sequence").empty()) {
    sequenceRead = true;
    m_requests.SetSequence(root.GetAttribute(L"sequence"));
    for (XMLElement share = root.ChildrenBegin(); share != root.ChildrenEnd(); share.Next()) {
      if (broken || !IsThreadRunning()) break;
      if (share.NodeName() != L"share") continue;
      std::wstring name = UnescapeSpecialChars(share.GetAttribute(L"name"));
      std::wstring sharePath = UnescapeSpecialChars(share.GetAttribute(L"path"));
      std::wstring volumeId = share.GetAttribute(L"volumeID");
      bool offline = share.GetAttribute(L"offline") == L"1";
      CDriveRoot drive;
      drive.Set(sharePath, volumeId);
      Storage* storage = AddStorage(name, sharePath, drive.IsOnline(), volumeId);
      storage->SetOnlineFlags(!offline);
      storage->GetRootNode()->ClearChangeState();
      ShareStatistics statistics;
      broken = !LoadEntries(share, storage->GetRootNode(), statistics);
      if (!g_ShuttingDown.load()) Check(storage->HasContent(), "storage->ActiveNodes()", __LINE__, __FILE__);
      storage->SetStatistics(statistics);
    }
  }
  if (broken) {
    DestroyStorages();
    return false;
  }
  CoFreeUnusedLibraries();
  if (sequenceRead) {
    StoreStateRecomputeIterator recompute;
    ApplyNodeIterator(recompute);
    if (LogLevelEnabled(5)) {
      ShareStatistics totals;
      for (const auto& [key, storage] : m_storages) totals.Add(storage->GetStatistics());
      FolderBrowser::FileInfo info;
      FolderBrowser::GetFileInfo(info, path);
      wchar_t line[160];
      swprintf(line, 160, L"Load %d bytes in %d secs (%d files in %d folders)", static_cast<int>(info.size),
               static_cast<int>(timer.GetElapsed()), totals.files, totals.folders);
      m_log.Trace(line);
    }
    return true;
  }
  m_log.Info(L"Failed to load: " + path);
  return false;
}

bool ShareStorage::SaveDatabase(const std::wstring& path) {
  m_xmlFilename = path;
  TimeTool timer;
  timer.Start();
  bool written = false;
  try {
    CSecureUtf8Stream out(path);
    CXmlWriter writer(out, false, true);
    GenerateXML(writer, false, false);
    out.Close();
    written = true;
  } catch (const std::exception& error) {
    m_log.Info(L"failed to write xml database" + _S2W(error.what()));
    Check(false, "failed to write xml database", __LINE__, __FILE__);
  }
  FolderBrowser::FileInfo info;
  bool found = FolderBrowser::GetFileInfo(info, path);
  Check(found, "FolderBrowser::GetFileInfo(info, path)", __LINE__, __FILE__);
  if (LogLevelEnabled(5)) {
    wchar_t line[96];
    swprintf(line, 96, L"Save %d bytes in %d secs", static_cast<int>(info.size), static_cast<int>(timer.GetElapsed()));
    m_log.Trace(line);
  }
  return written;
}

void ShareStorage::FlushXml() {
  // A write that failed leaves the engine xml-dirty, so the next flush tries again.
  if (IsXmlDirty() && SaveDatabase(GetDatabasePath())) ClearXmlDirty(L"SS:FX:2");
  SetSyncStateIf(SS_FLUSH_XML, SS_NORMAL_RUNNING, L"SS:FX:1");
}

void ShareStorage::InitStorages() {
  DestroyStorages();
  if (!LoadDatabase(GetDatabasePath())) {
    m_requests.SetSequence(L"0");
    SetSyncStateIf(SS_STARTUP, SS_NORMAL_RUNNING, L"SS:INIT:1");
  }
  ClearChangeCountsIterator clear;
  ApplyNodeIterator(clear);
}
