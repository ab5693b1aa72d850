/*
 * Keeps a two-level map, folder path to item name to finished reply, and a queue of single paths.
 * Only StoreFolder creates folders; StoreItem updates or adds items within them. When
 * AnswerRequest misses an icon query, the engine asks for the whole folder if that is uncached,
 * else queues the one path, which the cache thread takes with PopRefresh. The lock guards both
 * containers, and the shutdown flag is tested once it is held.
 */
#include "desktop/DI_Cache.h"

#include <ctime>

#include "Core/LogFile.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "Core/XmlWriter.h"
#include "desktop/DIFolderHandler.h"
#include "desktop/DesktopIntegrationRequest.h"

CDI_Cache::CDI_Cache() = default;

CDI_Cache::~CDI_Cache() {
  CSLockGuard guard(m_lock);
  m_folders.clear();
}

int64_t CDI_Cache::Now() const { return m_clock ? m_clock() : static_cast<int64_t>(std::time(nullptr)); }

bool CDI_Cache::AnswerRequest(CDesktopIntegrationRequest& request) {
  CSLockGuard guard(m_lock);
  if (g_ShuttingDown) return false;
  m_throttle.Tick();
  auto folder = m_folders.find(request.GetFolder());
  if (folder == m_folders.end()) {
    request.SetCacheState(CDesktopIntegrationRequest::kFolderNotCached);
    return false;
  }
  auto item = folder->second->items.find(request.GetName());
  if (item == folder->second->items.end()) {
    request.SetCacheState(CDesktopIntegrationRequest::kItemNotCached);
    return false;
  }
  // Only a hit renews the folder here; queries that miss let it age towards Expire.
  folder->second->lastUse = Now();
  request.AppendReply(item->second->reply);
  // CopyTo replaces the whole map, so properties the request held before are gone after a hit.
  item->second->properties.CopyTo(request.Properties());
  return true;
}

bool CDI_Cache::StoreItem(CDesktopIntegrationRequest& request) {
  CSLockGuard guard(m_lock);
  if (g_ShuttingDown) return false;
  auto folder = m_folders.find(request.GetFolder());
  // No folder is made for a lone item: HasFolder would then be true and the engine would skip the
  // batch load that brings its siblings.
  if (folder == m_folders.end()) return false;
  auto& items = folder->second->items;
  auto item = items.find(request.GetName());
  if (item != items.end()) {
    item->second->reply = request.GetReplyText();
    // An empty value never clears a kept one: with "Ann" cached under lockHolder, a request
    // carrying "" leaves "Ann".
    for (const auto& [key, value] : request.Properties().Values())
      if (!value.empty()) item->second->properties.Set(key, value);
  } else {
    auto created = std::make_unique<Item>();
    created->name = request.GetName();
    created->reply = request.GetReplyText();
    request.Properties().CopyTo(created->properties);
    items.emplace(request.GetName(), std::move(created));
  }
  return true;
}

void CDI_Cache::StoreFolder(IDIFolderHandler* handler, const std::string& folder, const CDI_DeliveredItems& items) {
  CSLockGuard guard(m_lock);
  if (g_ShuttingDown) return;
  auto& slot = m_folders[folder];
  if (!slot) {
    slot = std::make_unique<Folder>();
    slot->handler = handler;
    slot->path = folder;
    slot->lastUse = Now();
  }
  // Items absent from the delivery vanish. An empty delivery still leaves the folder cached, so
  // later lookups there miss as items, not as a folder.
  slot->items.clear();
  for (const auto& [name, delivered] : items) {
    auto item = std::make_unique<Item>();
    item->name = name;
    item->reply = delivered.reply;
    delivered.properties.CopyTo(item->properties);
    slot->items.emplace(name, std::move(item));
  }
  if (!items.empty()) slot->lastUse = Now();
}

bool CDI_Cache::HasFolder(const std::string& folder) {
  CSLockGuard guard(m_lock);
  if (g_ShuttingDown) return false;
  return m_folders.count(folder) != 0;
}

bool CDI_Cache::GetItemProperties(const std::string& path, CDI_CacheData& properties) {
  CSLockGuard guard(m_lock);
  if (g_ShuttingDown) return false;
  std::string folderPath, name;
  CDesktopIntegrationRequest::SplitPath(path, folderPath, name);
  auto folder = m_folders.find(folderPath);
  if (folder == m_folders.end()) return false;
  auto item = folder->second->items.find(name);
  if (item == folder->second->items.end()) return false;
  folder->second->lastUse = Now();
  item->second->properties.CopyTo(properties);
  return true;
}

void CDI_Cache::RemoveFoldersContaining(const std::string& text) {
  CSLockGuard guard(m_lock);
  if (g_ShuttingDown) return;
  for (auto it = m_folders.begin(); it != m_folders.end();) {
    m_throttle.Tick();
    // A plain substring test: "C:\P\A" also removes "C:\P\AB", and an empty text matches every
    // folder.
    if (it->first.find(text) != std::string::npos)
      it = m_folders.erase(it);
    else
      ++it;
  }
}

void CDI_Cache::RemoveFoldersUnder(const std::string& root, std::vector<std::string>& removed) {
  CSLockGuard guard(m_lock);
  if (g_ShuttingDown) return;
  std::string prefix = root;
  // Both "C:\P" and "C:\P\" give the prefix "C:\P\", which matches "C:\P\A" but neither "C:\P" nor
  // "C:\P2\A".
  if (!prefix.empty() && prefix.back() == '\\') prefix.pop_back();
  prefix += '\\';
  for (auto it = m_folders.begin(); it != m_folders.end();) {
    m_throttle.Tick();
    if (it->first.find(prefix) != std::string::npos) {
      // The path is copied before erase destroys the folder; the engine's Rebuild maps it to the
      // new root and loads it again.
      removed.push_back(it->second->path);
      it = m_folders.erase(it);
    } else {
      ++it;
    }
  }
}

void CDI_Cache::Expire() {
  int64_t now = Now();
  for (auto it = m_folders.begin(); it != m_folders.end();) {
    m_throttle.Tick();
    // Exactly 3600 seconds idle stays, 3601 goes.
    if (now - it->second->lastUse > 3600)
      it = m_folders.erase(it);
    else
      ++it;
  }
}

void CDI_Cache::ExpireLocked() {
  CSLockGuard guard(m_lock);
  if (g_ShuttingDown) return;
  Expire();
}

// Expiring first spares unused folders a reload. Old replies keep serving until StoreFolder
// replaces them. The handlers are called with the lock held, so a delivery must not come back on
// this thread within the call: StoreFolder would wait for the same lock.
void CDI_Cache::RefreshAll() {
  Expire();
  for (const auto& [key, folder] : m_folders) {
    if (folder->handler)
      folder->handler->RequestFolderLoad(folder->path);
    else if (LogLevelEnabled(5))
      LogClient("CDI").Trace(L"unable to update cache: " + _S2W(folder->path));
  }
}

void CDI_Cache::QueueRefresh(const std::string& path) {
  CSLockGuard guard(m_lock);
  if (g_ShuttingDown) return;
  // Pushed before the event is set, so the woken thread finds it. Several pushes may merge into
  // one wake-up, hence the reader pops until PopRefresh returns false.
  m_refresh.push_back(path);
  m_refreshQueued.Set();
}

bool CDI_Cache::PopRefresh(std::string& path) {
  CSLockGuard guard(m_lock);
  if (g_ShuttingDown || m_refresh.empty()) return false;
  path = std::move(m_refresh.front());
  m_refresh.pop_front();
  return true;
}

// The engine calls this holding its own lock, so that lock is taken before the cache's.
void CDI_Cache::WriteDebugXml(CXmlWriter& writer) {
  CSLockGuard guard(m_lock);
  if (g_ShuttingDown) return;
  writer.StartElement(std::string("CDI_Cache"), true);
  for (const auto& [key, folder] : m_folders) {
    writer.StartElement(std::string("cacheFolder"), false);
    writer.WriteAttribute(std::string("name"), key);
    writer.CloseStartTag();
    writer.StartElement(std::string("CDI_CacheFolder"), false);
    writer.WriteAttribute(std::string("path"), folder->path);
    writer.CloseStartTag();
    for (const auto& [name, item] : folder->items) {
      writer.StartElement(std::string("item"), false);
      writer.WriteAttribute(std::string("name"), name);
      writer.CloseStartTag();
      if (!item->properties.Empty()) {
        writer.StartElement(std::string("extraData"), true);
        for (const auto& [prop, val] : item->properties.Values()) {
          writer.StartElement(std::string("item"), false);
          writer.WriteAttribute(std::string("prop"), prop);
          writer.WriteAttribute(std::string("val"), val);
          writer.CloseStartTag();
          writer.EndElement();
        }
        writer.EndElement();
      }
      writer.StartElement(std::string("response"), true);
      writer.WriteXml(item->reply);
      writer.EndElement();
      writer.EndElement();
    }
    writer.EndElement();
    writer.EndElement();
  }
  writer.EndElement();
}
