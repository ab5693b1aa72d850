#include "transfer/DeltaRecordCache.h"

#include <ctime>
#include <exception>
#include <cstdio>
#include <list>
#include <vector>

#include <zlib.h>

#include "Core/Base64.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "config/TarvoClientSettings.h"
#include "transfer/DeltaConfiguration.h"

namespace {

constexpr int64_t kCleanUpInterval = 21600;  // 6 hours

void ReadItem(const XMLElement& element, DeltaItem& item) {
  item.type = element.GetChildText(L"type");
  item.hash = element.GetChildText(L"hash");
  item.delta = element.GetChildText(L"delta");
  item.md5 = element.GetChildText(L"md5");
}

void WriteText(CXmlWriter& xml, const wchar_t* name, const std::wstring& text) {
  xml.StartElement(name, true);
  xml.WriteText(XmlEscape(text));
  xml.EndElement();
}

void WriteItem(CXmlWriter& xml, const wchar_t* name, const DeltaItem& item) {
  xml.StartElement(name, true);
  WriteText(xml, L"hash", item.hash);
  WriteText(xml, L"md5", item.md5);
  WriteText(xml, L"type", item.type);
  WriteText(xml, L"delta", item.delta);
  xml.EndElement();
}

void DeleteHashFile(const std::wstring& path) {
  if (!path.empty()) DeleteOwnerOnlyFile(path);
}

// A line of the commit journal: "<CRC-32 of the rest, 8 hex digits> <Base64 of the nine texts>", where the
// texts are the source path and the committed and pending halves (hash, md5, type, delta each) in UTF-8,
// each ended by a zero byte. Every line is written between two line feeds, so a line that a failed write
// left cut short never runs into the next one; it fails its sum and is skipped.
std::string JournalText(const std::wstring& path, const DeltaRecord& record) {
  std::string fields;
  for (const std::wstring* text :
       {&path, &record.committedItem.hash, &record.committedItem.md5, &record.committedItem.type,
        &record.committedItem.delta, &record.pendingItem.hash, &record.pendingItem.md5, &record.pendingItem.type,
        &record.pendingItem.delta}) {
    fields += _W2S(*text);
    fields.push_back('\0');
  }
  const std::string payload = Base64Encode(fields);
  char sum[9];
  std::snprintf(sum, sizeof sum, "%08lx",
                crc32(0, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size())));
  return "\n" + std::string(sum) + " " + payload + "\n";
}

// The record of a journal line; false for a line that is not whole.
bool FromJournalLine(const std::string& line, std::wstring& path, DeltaRecord& record) {
  if (line.size() < 10 || line[8] != ' ') return false;
  const std::string payload = line.substr(9);
  char sum[9];
  std::snprintf(sum, sizeof sum, "%08lx",
                crc32(0, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size())));
  if (line.compare(0, 8, sum) != 0) return false;
  const std::string fields = Base64Decode(payload);
  std::vector<std::wstring> texts;
  for (size_t start = 0, end; (end = fields.find('\0', start)) != std::string::npos; start = end + 1)
    texts.push_back(_S2W(fields.substr(start, end - start)));
  if (texts.size() != 9 || texts[0].empty()) return false;
  path = texts[0];
  record.committedItem = DeltaItem{texts[1], texts[4], texts[2], texts[3]};
  record.pendingItem = DeltaItem{texts[5], texts[8], texts[6], texts[7]};
  return true;
}

}  // namespace

DeltaRecordCache::DeltaRecordCache(DeltaConfiguration& configuration) : m_configuration(configuration) {}

std::wstring DeltaRecordCache::GetDeltaFolder() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return (settings ? settings->GetConfigFolder() : std::wstring()) + L"\\lfs";
}

std::wstring DeltaRecordCache::GetRecordFile() { return GetDeltaFolder() + L"\\deltaconf.xml"; }

std::wstring DeltaRecordCache::GetJournalFile() { return GetDeltaFolder() + L"\\deltaconf.journal"; }

bool DeltaRecordCache::Journal(const std::wstring& path, const DeltaRecord& record) {
  CreateOwnerOnlyFolder(GetDeltaFolder());
  const std::string line = JournalText(path, record);
  HANDLE file = CreateOwnerOnlyFile(GetJournalFile(), FILE_APPEND_DATA, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  DWORD written = 0;
  const bool kept = file != INVALID_HANDLE_VALUE &&
                    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                    written == line.size() && FlushFileBuffers(file);
  const DWORD error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!kept)
    LogClient("LFS").Error(L"unable to keep the commit of " + path + L" in " + GetJournalFile() + L" (error " +
                           std::to_wstring(error) + L"); it is saved with the records");
  return kept;
}

bool DeltaRecordCache::Replay() {
  // No journal (nothing committed since the last save) is the usual start: nothing to log.
  if (!FileExistsLong(GetJournalFile())) return false;
  HANDLE file = OpenFileForRead(GetJournalFile(), 0);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string text;
  char chunk[16384];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  CloseHandle(file);
  bool any = false;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::wstring path;
    DeltaRecord record;
    if (end == start) continue;
    if (!FromJournalLine(text.substr(start, end - start), path, record)) {
      LogClient("LFS").Info(L"a commit cut short in " + GetJournalFile() + L" is skipped");
      continue;
    }
    m_records[path] = record;
    any = true;
  }
  return any;
}

void DeltaRecordCache::Load() {
  CSLockGuard guard(m_lock);
  m_records.clear();
  XMLElement root;
  if (XMLServices::LoadSavedFile(GetRecordFile(), root) != XMLServices::SavedCopy::kNone) {
    XMLElement records = root.FindChild(L"records");
    for (XMLElement it = records.ChildrenBegin(), end = records.ChildrenEnd(); it != end; it.Next()) {
      if (it.NodeName() != L"rec") continue;
      DeltaRecord record;
      ReadItem(it.FindChild(L"committed"), record.committedItem);
      ReadItem(it.FindChild(L"pending"), record.pendingItem);
      m_records[it.GetChildText(L"file")] = record;
    }
    XMLElement request = root.FindChild(L"request");
    if (!request.IsEmpty()) m_configuration.Parse(request);
  }
  // The commits since the record file's last save; the next save writes them into it.
  const bool replayed = Replay();
  MarkDirty(replayed);
  m_loaded.Set();
}

void DeltaRecordCache::Save(bool force) {
  if (!m_loaded.IsSet()) return;
  if (!m_dirty.IsSet() && !force) return;
  CSLockGuard guard(m_lock);
  m_dirty.Reset();
  const std::wstring folder = GetDeltaFolder();
  CreateOwnerOnlyFolder(folder);
  try {
    CSecureUtf8Stream out(GetRecordFile());
    CXmlWriter xml(out, false, false);
    xml.StartElement(L"delta-conf", true);
    xml.StartElement(L"records", true);
    for (const auto& [path, record] : m_records) {
      xml.StartElement(L"rec", true);
      WriteText(xml, L"file", path);
      WriteItem(xml, L"committed", record.committedItem);
      WriteItem(xml, L"pending", record.pendingItem);
      xml.EndElement();
    }
    xml.EndElement();
    m_configuration.Write(xml);
    xml.EndElement();
    out.Close();
    // Every commit of the journal is in the record file now.
    if (FileExistsLong(GetJournalFile()) && !DeleteOwnerOnlyFile(GetJournalFile()))
      LogClient("LFS").LastError(L"emptying " + GetJournalFile());
  } catch (const std::exception& e) {
    // The file on disk is still the previous one; the records stay dirty so that nothing is lost.
    LogClient("LFS").Error("unable to save " + _W2S(GetRecordFile()) + ": " + e.what());
    m_dirty.Set();
  }
}

bool DeltaRecordCache::IsUsable(const std::wstring& path, const DeltaRecord& record, int64_t now,
                                int64_t maxAge) const {
  if (!FolderBrowser::FileExists(path)) return false;
  // A record made by a fresh hash has no base until its push is acknowledged; its pending hash file
  // is then what the record stands on.
  const std::wstring& base = record.committedItem.hash.empty() ? record.pendingItem.hash : record.committedItem.hash;
  FolderBrowser::FileInfo info;
  return !base.empty() && FolderBrowser::GetFileInfoDirect(info, base) && now - info.writeTime < maxAge;
}

void DeltaRecordCache::CleanUp() {
  if (!m_loaded.IsSet()) return;
  CSLockGuard guard(m_lock);
  if (!m_cleanUpTimer.IsStarted()) {
    m_cleanUpTimer.SetTimeout(kCleanUpInterval);
  } else if (!m_cleanUpTimer.IsExpired()) {
    return;
  }
  m_cleanUpTimer.Start();
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const int64_t maxAge = m_configuration.GetMaxRecordAge();
  std::list<std::wstring> stale;
  for (const auto& [path, record] : m_records)
    if (!IsUsable(path, record, now, maxAge)) stale.push_back(path);
  for (const std::wstring& path : stale) RemoveLocked(path);

  const std::wstring folder = GetDeltaFolder();
  std::list<FolderBrowser::FileInfo> files;
  // Listed as reached from the drive's root without a link: a link in the folder's place would name
  // somebody else's files to delete.
  FolderBrowser::ListEntriesBelow(std::wstring(), folder + L"\\*.hash", files);
  for (const FolderBrowser::FileInfo& file : files) {
    if (file.attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring full = folder + L"\\" + file.GetName();
    bool named = false;
    for (const auto& [path, record] : m_records)
      named = named || record.committedItem.hash == full || record.pendingItem.hash == full;
    if (!named) DeleteOwnerOnlyFile(full);
  }
}

void DeltaRecordCache::ResetCleanUpTimer() {
  CSLockGuard guard(m_lock);
  m_cleanUpTimer.Reset();
}

bool DeltaRecordCache::Get(const std::wstring& path, DeltaRecord& record) {
  CSLockGuard guard(m_lock);
  auto found = m_records.find(path);
  if (found == m_records.end()) return false;
  record = found->second;
  return true;
}

void DeltaRecordCache::Set(const std::wstring& path, const DeltaRecord& record) {
  CSLockGuard guard(m_lock);
  m_records[path] = record;
  MarkDirty(true);
}

bool DeltaRecordCache::Commit(const std::wstring& path) {
  CSLockGuard guard(m_lock);
  LogClient log("DFD");
  auto found = m_records.find(path);
  if (found == m_records.end()) {
    log.Info(L"Committed FAILED: " + path);
    return false;
  }
  DeltaRecord& record = found->second;
  const std::wstring oldBase = record.committedItem.hash;
  record.committedItem = record.pendingItem;
  record.committedItem.delta.clear();
  record.pendingItem = DeltaItem();
  MarkDirty(true);
  // The old base goes only once the new one is kept: until then a start reads the record before the
  // commit, whose base must still be there. (Left, it goes with the clean-up: no record names it.)
  if (Journal(path, record) && oldBase != record.committedItem.hash) DeleteHashFile(oldBase);
  log.Info(L"Committed delta: " + path);
  return true;
}

void DeltaRecordCache::RemoveLocked(const std::wstring& path) {
  auto found = m_records.find(path);
  DeleteHashFile(found->second.committedItem.hash);
  DeleteHashFile(found->second.pendingItem.hash);
  m_records.erase(found);
  MarkDirty(true);
}

bool DeltaRecordCache::Remove(const std::wstring& path) {
  CSLockGuard guard(m_lock);
  if (m_records.find(path) == m_records.end()) return false;
  RemoveLocked(path);
  return true;
}

void DeltaRecordCache::MarkDirty(bool dirty) {
  if (dirty) m_dirty.Set();
  else m_dirty.Reset();
}
