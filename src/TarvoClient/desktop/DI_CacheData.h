// CDI_CacheData: the properties of one item of the desktop integration, a map of UTF-8 key to UTF-8
// value. Every request carries one (the item's properties from the status cache or a folder handler,
// or the fields of an Office add-in message), and the status cache keeps one per cached item.
//
//   CDI_CacheData data;
//   data.Set("lockHolder", "Ann");
//   data.Get("lockHolder");   // "Ann"
//   data.Get("missing");      // ""
//
// Not locked: the owner of the map (a request, or the cache under its lock) guards it.
#pragma once

#include <map>
#include <string>

class CDI_CacheData {
 public:
  // Inserts the key or replaces its value.
  void Set(const std::string& key, const std::string& value) { m_values[key] = value; }
  // The key's value, "" when the key is missing.
  std::string Get(const std::string& key) const {
    auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
  }
  // Replaces the other map's content with this one's.
  void CopyTo(CDI_CacheData& other) const { other.m_values = m_values; }
  bool Empty() const { return m_values.empty(); }
  const std::map<std::string, std::string>& Values() const { return m_values; }

 private:
  std::map<std::string, std::string> m_values;
};

// One item of a folder's statuses as a folder handler delivers them to the engine: its complete reply
// document (UTF-8, beginning with its declaration line) and its properties.
struct CDI_DeliveredItem {
  std::string reply;
  CDI_CacheData properties;
};
// The delivered items of one folder by item name (UTF-8).
using CDI_DeliveredItems = std::map<std::string, CDI_DeliveredItem>;
