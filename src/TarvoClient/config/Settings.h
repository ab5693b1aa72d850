// Settings is the key/value store behind every configuration: wide-text keys and values with typed
// access, bound to at most one backing (a registry sub-key, a key=value file, or nothing for a copy that
// the peer engine fills). It counts its changes; on each maintenance tick a changed store is saved, its
// watchers are told, and all values except the private "$" keys are published to the peer engine as the
// "$configuration" report. Values the peer publishes are merged in without being counted or sent back.
//
//   class CMyConfig : public Settings { ... the pure operations ... };
//   config.RegistryBind(L"configuration", oldFilePath);   // or Bind(file, true) / ClientBind()
//   config.AttachScoreboard(scoreboard);                  // start publishing
//   config.SetValue(L"key", L"value", false);             // saved and published on the next tick
//
// Every public operation takes the store's re-entrant lock. Values of "password", "ticket" and
// "proxy_password" are masked in every log line.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "Core/ByteBuffer.h"
#include "Core/CSMultiLockable.h"
#include "Core/LogFile.h"
#include "Core/engine/MaintenanceThread.h"
#include "Core/RegistryKey.h"
#include "config/BrandInterface.h"
#include "scoreboard/Scoreboard.h"

class CXmlWriter;

// How a store tells its watchers that it processed changes.
class SettingsChangeNotification {
 public:
  virtual ~SettingsChangeNotification() = default;
  virtual void OnSettingChanged(const std::wstring& typeName) = 0;
};

class Settings : public CSMultiLockable,
                 public IMaintenanceTimerNotification,
                 public IBrandDefaultConfiguration,
                 public IScoreboardNotificationLink {
 public:
  Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Processes changes (Flush without force).
  void OnMaintenanceTimer(const wchar_t* timerName) override;
  // Removes the store's timers unless the process shuts down; values are not saved.
  virtual ~Settings();
  virtual std::wstring GetTypeName() = 0;
  virtual int GetFileVersion() = 0;
  virtual bool UsesFileVersion() = 0;
  virtual bool LogsChanges() = 0;
  virtual bool EscapesValues() = 0;
  virtual void OnCleared() {}
  // Called after values from the peer were merged; a store that is attached to a scoreboard overrides it.
  virtual void SignalChange();
  // Registry binding: values under the sub-key of the agent key; migrates once from the older file when
  // the sub-key holds no "FileVersion". Returns whether any value was loaded.
  virtual bool RegistryBind(const std::wstring& subKey, const std::wstring& olderFilePath);
  // File binding; returns whether the file was read, or its ".backup" when the file is missing, empty
  // or cannot be read.
  virtual bool Bind(const std::wstring& filePath, bool registerTimer);
  // No backing: the values arrive from the peer engine.
  virtual void ClientBind();
  // Forgets the file path only.
  virtual void Unbind();
  virtual std::wstring GetDefault(const std::wstring& key);
  // Stores the value unless only-if-absent and present, or unless it equals GetString (key).
  virtual void SetValue(const std::wstring& key, const std::wstring& value, bool onlyIfAbsent);
  // The keys that must have a value once a registry binding found an existing configuration.
  virtual void CollectDefaultKeys(std::set<std::wstring>& keys);
  virtual void NotifyPreUpdate() {}
  virtual void NotifyPostUpdate() {}
  virtual void ApplyAutostart() {}
  virtual void CheckExternalConfiguration() {}
  virtual void UpgradeDefaults(int storedVersion) = 0;
  // Adds the defaults of keys the published copy lacks.
  virtual void MergeDefaults(std::map<std::wstring, std::wstring>& values);

  // IBrandDefaultConfiguration: SetString goes through the virtual SetValue.
  void SetString(const std::wstring& key, const std::wstring& value) override;
  void SetBool(const std::wstring& key, bool value) override;
  void SetInt(const std::wstring& key, int value) override;

  // IScoreboardNotificationLink.
  void OnScoreChanged(const CScoreboardScore&) override {}
  // Merges the values of a "$configuration" report from the peer; private "$" keys are never taken (a
  // sound peer never publishes them).
  void OnScoreboardNotification(const CScoreboardNotification& notification) override;
  // Subscribe and Unsubscribe run outside the store's lock: deliveries take the store's lock under the
  // scoreboard's subscriber lock, so holding ours while taking that one would invert the order.
  void AttachScoreboard(CTarvoScoreboard* scoreboard) override;
  void DetachScoreboard() override;

  // Reading: an absent key answers GetDefault; a default is never stored by reading.
  std::wstring GetString(const std::wstring& key);
  int GetInt(const std::wstring& key);
  // True exactly for "true" and "1".
  bool GetBool(const std::wstring& key);
  bool HasValue(const std::wstring& key);
  std::wstring GetBase64String(const std::wstring& key);
  void GetAll(std::map<std::wstring, std::wstring>& values);
  // Whether the two stores hold different keys or values (the other store's lock is not taken).
  bool Differs(Settings& other);

  // Writing.
  void SetBase64String(const std::wstring& key, const std::wstring& text);
  // Removes the value; a registry-bound store also deletes the registry value of that name.
  void Remove(const std::wstring& key);
  // Removes the value only; a registry-bound store finds the registry value again at its next binding.
  void RemoveValue(const std::wstring& key);
  void Clear();
  // Bulk load: counts no change, logs nothing, tells no watcher.
  void SetAll(const std::map<std::wstring, std::wstring>& values, bool replace);
  // Clears the target and stores every value through its SetValue.
  void ExportTo(Settings& target);
  void CopyInto(Settings& target);
  // A non-empty path becomes the store's file path; then saves to the backing. A save that fails leaves
  // the store dirty, so the next tick tries again. True when the backing was written.
  bool Save(const std::wstring& filePath);

  // Watching and publication.
  void AddWatch(const std::wstring& name, SettingsChangeNotification* watcher);
  void RemoveWatch(const std::wstring& name);
  void RemoveWatcher(SettingsChangeNotification* watcher);
  void AddWatchItem(const std::wstring& key);
  // Publishes the values now.
  void Commit();

  // Diagnostics.
  void Dump(const std::wstring& label);
  void WriteDebugXml(CXmlWriter& writer);

  bool IsLoaded();
  bool IsDirty();
  const std::wstring& GetFilePath() const { return m_filePath; }

 protected:
  // Stores under the base algorithm, not the virtual SetValue.
  void StoreValue(const std::wstring& key, const std::wstring& value, bool onlyIfAbsent);
  bool LoadFile(const std::wstring& filePath);
  bool SaveFile();
  // Writes the values in one registry transaction; false when they were not kept (the registry then
  // holds the values of the last save that succeeded).
  bool SaveToRegistry();
  void Flush(bool force);
  void Locked_SendToScoreboard();
  void AnnounceWatchItem(const std::wstring& key, const std::wstring& value);
  std::wstring Id() const;
  // The value as a log line may show it.
  static std::wstring LogValue(const std::wstring& key, const std::wstring& value);
  bool RegistryLocationOf(RegistryLocation& location);

  std::wstring m_filePath;
  std::wstring m_registrySubKey;
  std::map<std::wstring, std::wstring> m_Items;
  std::map<std::wstring, CByteBuffer> m_binaryItems;
  std::set<std::wstring> m_watchItems;
  bool m_loaded = false;
  LogClient m_log{L"Set"};
  bool m_registryBound = false;
  bool m_timerRegistered = false;
  uint32_t m_changeCounter = 0;
  uint32_t m_savedCounter = 0;
  CTarvoScoreboard* m_pScoreboard = nullptr;
  std::map<std::wstring, SettingsChangeNotification*> m_watchers;
};

// The written form of a text in a key=value file: each line feed, carriage return and tab as the two
// characters "\n", "\r" or "\t"; and back.
std::wstring EscapeSettingsText(const std::wstring& text);
std::wstring UnescapeSettingsText(const std::wstring& text);
