// The settings store: values, typed access, change processing, publication, and its three bindings
// with the key=value file and registry forms.
#include "config/Settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <stdexcept>

#include "Core/Base64.h"
#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LongPath.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "Core/PlatformSupport.h"
#include "Core/Secrets.h"
#include "Core/engine/RequestQueue.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XmlWriter.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/ScoreboardConfigurationReport.h"
#include "scoreboard/TarvoScoreboard.h"
#include "win_crt.h"

namespace {

// Publishes a copy of a store's values to the peer engine, on the global queue's worker.
class _Request : public IRequest {
 public:
  _Request(CScoreboard* scoreboard, std::map<std::wstring, std::wstring> values)
      : m_scoreboard(scoreboard), m_values(std::move(values)) {}
  void Execute(HANDLE) override {
    CScoreboardConfigurationReport report;
    report.SetValues(m_values);
    m_scoreboard->PostRemoteNotification(&report);
  }
  const char* GetName() override { return "set2scoreb"; }

 private:
  CScoreboard* m_scoreboard;
  std::map<std::wstring, std::wstring> m_values;
};

std::wstring Escape(std::wstring value) {
  std::wstring out;
  for (wchar_t c : value) {
    if (c == L'\n') out += L"\\n";
    else out += c;
  }
  value.swap(out);
  out.clear();
  for (wchar_t c : value) {
    if (c == L'\r') out += L"\\r";
    else out += c;
  }
  value.swap(out);
  out.clear();
  for (wchar_t c : value) {
    if (c == L'\t') out += L"\\t";
    else out += c;
  }
  return out;
}

std::wstring Unescape(const std::wstring& value) {
  return ReplaceAll(ReplaceAll(ReplaceAll(value, L"\\n", L"\n"), L"\\r", L"\r"), L"\\t", L"\t");
}

// What reading a settings file gave.
enum class FileText { kMissing, kUnreadable, kEmpty, kRead };

// The file's bytes. An empty file is never one that a save wrote (that has its header at least): what
// is left of a save that did not reach the disk.
FileText ReadFileText(const std::wstring& path, std::string& text) {
  text.clear();
  if (!FolderBrowser::FileExists(path)) return FileText::kMissing;
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return FileText::kUnreadable;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) return FileText::kUnreadable;
  return text.empty() ? FileText::kEmpty : FileText::kRead;
}

// The comment line a save writes after its header: how many lines follow it, so that a file cut short at
// a line end is told from a whole one. Files of earlier versions have none and are read as before.
const char kLineCount[] = ";lines: ";

// Whether the bytes cannot be a settings file: a zeroed block (a run of zero bytes, what a crash leaves
// on the disk; a lone zero byte only ends its line), bytes that are no UTF-8 (random content), or a file
// that carries the save's header but was cut short - inside a line (every line of a save ends with a line
// end), inside the header, or before the lines its count says follow (more lines are an edit by hand,
// never a cut). A file written by hand may end without a line end.
bool IsDamagedSettingsText(const std::string& text) {
  constexpr size_t kZeroedBlock = 16;
  if (text.find(std::string(kZeroedBlock, '\0')) != std::string::npos) return true;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0) == 0)
    return true;
  static const std::string kSaved[] = {";\r\n;Desktop Agent\r\n", ";\n;Desktop Agent\n"};
  bool saved = false;
  for (const std::string& start : kSaved) {
    if (start.rfind(text, 0) == 0) return true;  // what is left of the header's first lines
    saved = saved || text.rfind(start, 0) == 0;
  }
  if (!saved) return false;
  if (text.back() != '\n') return true;
  size_t at = 0;
  for (int line = 0; line < 6; ++line) {
    at = text.find('\n', at);
    if (at == std::string::npos) return true;
    ++at;
  }
  // A save always wrote a line after its header (the count, or in earlier versions a value).
  if (text.compare(at, sizeof kLineCount - 1, kLineCount) != 0) return at == text.size();
  const size_t end = text.find('\n', at);
  const long long expected = std::atoll(text.c_str() + at + sizeof kLineCount - 1);
  const auto following = std::count(text.begin() + static_cast<std::ptrdiff_t>(end) + 1, text.end(), '\n');
  return following < expected;
}

// Reads the file and tells a damaged one from a file that is missing or cannot be opened.
FileText ReadSettingsText(const std::wstring& path, std::string& text, bool& damaged) {
  const FileText read = ReadFileText(path, text);
  // An empty file is what is left of a save that did not reach the disk.
  damaged = read == FileText::kEmpty || (read == FileText::kRead && IsDamagedSettingsText(text));
  return read;
}

}  // namespace

std::wstring Settings::LogValue(const std::wstring& key, const std::wstring& value) {
  return IsSecretKey(key) ? std::wstring(kSecretMask) : value;
}

Settings::Settings() = default;

Settings::~Settings() {
  if (!g_ShuttingDown && m_timerRegistered && CMaintenanceThread::s_pSingleton)
    CMaintenanceThread::s_pSingleton->RemoveTimers(this);
  if (LogLevelEnabled(3))
    for (const auto& entry : m_watchers) m_log.Info(L"uncancelled notification: " + entry.first);
}

std::wstring Settings::Id() const { return std::to_wstring(reinterpret_cast<uintptr_t>(this)); }

bool Settings::RegistryLocationOf(RegistryLocation& location) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings) return false;
  location = settings->GetRegistryLocation(m_registrySubKey);
  return true;
}

void Settings::OnMaintenanceTimer(const wchar_t*) {
  CSMultiLockGuard guard(this);
  Flush(false);
}

void Settings::SignalChange() { Check(false, "FALSE", 1145, "Settings"); }

std::wstring Settings::GetDefault(const std::wstring&) { return std::wstring(); }

void Settings::CollectDefaultKeys(std::set<std::wstring>&) {}

void Settings::MergeDefaults(std::map<std::wstring, std::wstring>&) {}

// ---- reading

std::wstring Settings::GetString(const std::wstring& key) {
  CSMultiLockGuard guard(this);
  auto found = m_Items.find(key);
  return found != m_Items.end() ? found->second : GetDefault(key);
}

int Settings::GetInt(const std::wstring& key) { return _wtoi(GetString(key).c_str()); }

bool Settings::GetBool(const std::wstring& key) {
  std::wstring value = GetString(key);
  return value == L"true" || value == L"1";
}

bool Settings::HasValue(const std::wstring& key) {
  CSMultiLockGuard guard(this);
  return m_Items.count(key) != 0;
}

std::wstring Settings::GetBase64String(const std::wstring& key) {
  return _S2W(Base64Decode(_W2S(GetString(key))));
}

void Settings::GetAll(std::map<std::wstring, std::wstring>& values) {
  CSMultiLockGuard guard(this);
  values = m_Items;
}

bool Settings::Differs(Settings& other) {
  CSMultiLockGuard guard(this);
  std::map<std::wstring, std::wstring> copy = other.m_Items;
  for (const auto& [key, value] : m_Items) {
    auto found = copy.find(key);
    if (found == copy.end() || found->second != value) return true;
    copy.erase(found);
  }
  return !copy.empty();
}

// ---- writing

void Settings::StoreValue(const std::wstring& key, const std::wstring& value, bool onlyIfAbsent) {
  CSMultiLockGuard guard(this);
  if (onlyIfAbsent && m_Items.count(key)) return;
  if (GetString(key) == value) return;
  if (LogsChanges() && !m_filePath.empty() && LogLevelEnabled(4))
    m_log.Debug(GetTypeName() + L" [" + Id() + L"] setValue:  " + key + L"= " + LogValue(key, value) + L"\"");
  m_Items[key] = value;
  ++m_changeCounter;
}

void Settings::SetValue(const std::wstring& key, const std::wstring& value, bool onlyIfAbsent) {
  StoreValue(key, value, onlyIfAbsent);
}

void Settings::SetString(const std::wstring& key, const std::wstring& value) { SetValue(key, value, false); }

void Settings::SetInt(const std::wstring& key, int value) { StoreValue(key, IntToWString(value, 10), false); }

void Settings::SetBool(const std::wstring& key, bool value) { StoreValue(key, value ? L"true" : L"false", false); }

void Settings::SetBase64String(const std::wstring& key, const std::wstring& text) {
  SetValue(key, Base64EncodeUtf8(text), false);
}

void Settings::Remove(const std::wstring& key) {
  RegistryLocation location;
  bool haveLocation = false;
  {
    CSMultiLockGuard guard(this);
    if (LogsChanges() && !m_filePath.empty() && LogLevelEnabled(4))
      m_log.Debug(GetTypeName() + L" [" + Id() + L"] remove:  " + key);
    auto found = m_Items.find(key);
    if (found != m_Items.end()) {
      ++m_changeCounter;
      m_Items.erase(found);
    }
    // Only a registry-bound store owns values in the registry: any other would delete a value of the
    // agent key itself that merely has the same name.
    haveLocation = m_registryBound && RegistryLocationOf(location);
    if (haveLocation && PlatformSupport::m_pSingleton) PlatformSupport::m_pSingleton->DeleteValue(location, key);
    Check(m_Items.find(key) == m_Items.end(), "m_Items.find(entry_name) == m_Items.end()", 821, "Settings");
  }
  // Once more without the lock: a save in progress elsewhere may have written it back meanwhile.
  if (haveLocation && PlatformSupport::m_pSingleton) PlatformSupport::m_pSingleton->DeleteValue(location, key);
}

void Settings::RemoveValue(const std::wstring& key) {
  CSMultiLockGuard guard(this);
  if (LogsChanges() && !m_filePath.empty() && LogLevelEnabled(4))
    m_log.Debug(GetTypeName() + L" [" + Id() + L"]  removeValue:  " + key);
  m_Items.erase(key);
  ++m_changeCounter;
}

void Settings::Clear() {
  CSMultiLockGuard guard(this);
  m_Items.clear();
  ++m_changeCounter;
  OnCleared();
}

void Settings::SetAll(const std::map<std::wstring, std::wstring>& values, bool replace) {
  CSMultiLockGuard guard(this);
  if (replace) {
    m_Items = values;
    return;
  }
  for (const auto& [key, value] : values) m_Items[key] = value;
}

void Settings::ExportTo(Settings& target) {
  CSMultiLockGuard guard(this);
  Dump(L"source");
  target.Clear();
  target.Dump(L"dest/before ExportTo");
  for (const auto& [key, value] : m_Items) target.SetValue(key, value, false);
  target.Dump(L"dest/after ExportTo");
}

void Settings::CopyInto(Settings& target) {
  target.NotifyPreUpdate();
  ExportTo(target);
  target.NotifyPostUpdate();
}

bool Settings::Save(const std::wstring& filePath) {
  CSMultiLockGuard guard(this);
  if (!filePath.empty()) m_filePath = filePath;
  // A save that failed left the previous values in place (the old file, or the registry values as they
  // were): stay dirty so the change is written on a later tick.
  if (m_registryBound) {
    if (!SaveToRegistry()) return false;
  } else if (!m_filePath.empty() && !SaveFile()) {
    return false;
  }
  m_savedCounter = m_changeCounter;
  return true;
}

bool Settings::IsLoaded() {
  CSMultiLockGuard guard(this);
  return m_loaded;
}

bool Settings::IsDirty() {
  CSMultiLockGuard guard(this);
  return m_changeCounter != m_savedCounter;
}

// ---- watching and publication

void Settings::AddWatch(const std::wstring& name, SettingsChangeNotification* watcher) {
  CSMultiLockGuard guard(this);
  m_watchers[name] = watcher;
}

void Settings::RemoveWatch(const std::wstring& name) {
  CSMultiLockGuard guard(this);
  m_watchers.erase(name);
}

void Settings::RemoveWatcher(SettingsChangeNotification* watcher) {
  CSMultiLockGuard guard(this);
  for (auto it = m_watchers.begin(); it != m_watchers.end();) it = it->second == watcher ? m_watchers.erase(it) : ++it;
}

void Settings::AddWatchItem(const std::wstring& key) {
  CSMultiLockGuard guard(this);
  m_watchItems.insert(key);
}

void Settings::Commit() {
  CSMultiLockGuard guard(this);
  Locked_SendToScoreboard();
}

void Settings::AttachScoreboard(CTarvoScoreboard* scoreboard) {
  {
    CSMultiLockGuard guard(this);
    Check(m_pScoreboard == nullptr, "m_pScoreboard == NULL", 337, "Settings");
    m_pScoreboard = scoreboard;
  }
  if (scoreboard) scoreboard->Subscribe(this);
}

void Settings::DetachScoreboard() {
  CTarvoScoreboard* scoreboard;
  {
    CSMultiLockGuard guard(this);
    scoreboard = m_pScoreboard;
    m_pScoreboard = nullptr;
  }
  if (scoreboard) scoreboard->Unsubscribe(this);
}

void Settings::Flush(bool force) {
  if (m_changeCounter == m_savedCounter && !force) return;
  Save(m_filePath);
  std::map<std::wstring, SettingsChangeNotification*> watchers = m_watchers;
  std::wstring type = GetTypeName();
  for (const auto& entry : watchers) entry.second->OnSettingChanged(type);
  if (!watchers.empty()) ApplyAutostart();
  if (!force) Locked_SendToScoreboard();
}

void Settings::Locked_SendToScoreboard() {
  if (!m_pScoreboard) return;
  std::map<std::wstring, std::wstring> copy = m_Items;
  MergeDefaults(copy);
  for (auto it = copy.begin(); it != copy.end();) it = (!it->first.empty() && it->first[0] == L'$') ? copy.erase(it) : ++it;
  PostGlobalRequest(new _Request(m_pScoreboard, std::move(copy)));
}

void Settings::OnScoreboardNotification(const CScoreboardNotification& notification) {
  if (notification.GetName() != CScoreboardConfigurationReport::kName) return;
  CSMultiLockGuard guard(this);
  if (notification.GetType() != CScoreboardConfigurationReport::kName) return;
  CScoreboardConfigurationReport report;
  std::map<std::wstring, std::wstring> values;
  if (notification.GetObject(report)) report.GetValues(values);
  bool taken = false;
  for (const auto& [key, value] : values) {
    if (!key.empty() && key[0] == L'$') continue;
    m_Items[key] = value;
    AnnounceWatchItem(key, value);
    taken = true;
  }
  if (taken) Flush(true);
  SignalChange();
}

void Settings::AnnounceWatchItem(const std::wstring& key, const std::wstring& value) {
  if (!m_watchItems.count(key) || !m_pScoreboard) return;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings || !settings->IsDeveloperDebug()) return;
  m_pScoreboard->NotifyServerMessage(L"Watch Item: " + key + L"=" + LogValue(key, value), L"", L"", 10, L"", L"", L"");
}

// ---- diagnostics

void Settings::Dump(const std::wstring& label) {
  if (!LogLevelEnabled(6)) return;
  CSMultiLockGuard guard(this);
  if (m_Items.empty()) {
    m_log.Log(L"set", 5, label + L": LIST EMPTY!");
    return;
  }
  for (const auto& [key, value] : m_Items) m_log.Log(L"set", 5, label + L": " + key + L"=" + LogValue(key, value));
}

void Settings::WriteDebugXml(CXmlWriter& writer) {
  CScoreboardConfigurationReport report;
  {
    CSMultiLockGuard guard(this);
    report.SetValues(m_Items);
  }
  report.WriteXml(writer);
}

// ---- bindings

bool Settings::RegistryBind(const std::wstring& subKey, const std::wstring& olderFilePath) {
  {
    CSMultiLockGuard guard(this);
    m_registrySubKey = subKey;
    m_registryBound = !subKey.empty();
    PlatformSupport* platform = PlatformSupport::m_pSingleton;
    RegistryLocation location;
    std::wstring version;
    bool haveLocation = RegistryLocationOf(location);
    if (haveLocation && platform && platform->ReadString(location, L"FileVersion", version)) {
      platform->ReadAllStrings(location, m_Items);
      platform->ReadAllBinary(location, m_binaryItems);
      std::set<std::wstring> keys;
      CollectDefaultKeys(keys);
      bool added = false;
      for (const auto& key : keys) {
        if (m_Items.count(key)) continue;
        m_Items[key] = GetDefault(key);
        ++m_changeCounter;
        added = true;
      }
      if (added) SaveToRegistry();
    } else {
      LoadFile(olderFilePath);
      SaveToRegistry();
    }
    m_loaded = !m_Items.empty();
  }
  m_timerRegistered = true;
  if (CMaintenanceThread::s_pSingleton) CMaintenanceThread::s_pSingleton->AddTimer(GetTypeName(), 5, this);
  CSMultiLockGuard guard(this);
  return m_loaded;
}

bool Settings::Bind(const std::wstring& filePath, bool registerTimer) {
  CSMultiLockGuard guard(this);
  if (registerTimer && CMaintenanceThread::s_pSingleton) {
    m_timerRegistered = true;
    CMaintenanceThread::s_pSingleton->AddTimer(GetTypeName(), 5, this);
  }
  std::wstring type = GetTypeName();
  if (LogsChanges() && LogLevelEnabled(3)) m_log.Info(type + L" [" + Id() + L"]" + L" Bind to: " + filePath);
  bool result = LoadFile(filePath);
  bool upgraded = false;
  if (UsesFileVersion()) {
    int stored = GetInt(L"FileVersion");
    bool logs = LogsChanges() && !m_filePath.empty() && LogLevelEnabled(3);
    if (logs) m_log.Info(type + L" Version: " + IntToWString(stored));
    if (stored != GetFileVersion()) {
      if (logs) m_log.Info(type + L" Version Upgrade to: " + IntToWString(GetFileVersion()));
      UpgradeDefaults(stored);
      SetValue(L"FileVersion", IntToWString(GetFileVersion()), false);
      upgraded = true;
    } else {
      m_savedCounter = m_changeCounter;
    }
  } else {
    m_savedCounter = m_changeCounter;
  }
  CheckExternalConfiguration();
  if (upgraded) ApplyAutostart();
  return result;
}

void Settings::ClientBind() {
  CSMultiLockGuard guard(this);
  m_timerRegistered = true;
  if (CMaintenanceThread::s_pSingleton) CMaintenanceThread::s_pSingleton->AddTimer(GetTypeName(), 30, this);
  if (LogsChanges() && LogLevelEnabled(3)) m_log.Info(GetTypeName() + L" [" + Id() + L"]" + L" bound local!");
}

void Settings::Unbind() {
  CSMultiLockGuard guard(this);
  m_filePath.clear();
}

bool Settings::LoadFile(const std::wstring& filePath) {
  m_loaded = false;
  m_filePath = filePath;
  m_Items.clear();
  ++m_changeCounter;
  std::wstring type = GetTypeName();
  if (filePath.empty()) return false;
  std::string text;
  bool damaged = false;
  FileText read = ReadSettingsText(filePath, text, damaged);
  bool fileDamaged = damaged;
  if ((read != FileText::kRead || damaged) && FolderBrowser::FileExists(filePath + L".backup")) {
    // The file is missing, damaged or unreadable: the save before the last one left its backup.
    m_log.Info(L"unable to load " + type + L", using backup");
    read = ReadSettingsText(filePath + L".backup", text, damaged);
    if (read == FileText::kMissing) read = FileText::kUnreadable;
  }
  if (damaged) {
    // Neither the file nor its backup holds values: none are taken from either.
    read = FileText::kUnreadable;
    text.clear();
  }
  // Set aside, the damaged file can never be copied over the backup by the next save.
  if (fileDamaged)
    SetDamagedFileAside(filePath, m_log, read == FileText::kRead ? L"its backup is used" : L"the defaults are used");
  if (read == FileText::kMissing) {
    if (LogsChanges()) m_log.Info(type + L": file not loaded");
    return false;
  }
  if (read == FileText::kUnreadable) {
    if (LogsChanges()) m_log.Info(L"Unable to open: " + type);
    return false;
  }
  bool logReads = LogsChanges() && !m_filePath.empty() && LogLevelEnabled(3);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Each line stands on its own: a zero byte ends the line's text, a carriage return too.
    std::string line = text.substr(start, end - start);
    start = end + 1;
    line.resize(std::min(line.find('\0'), line.size()));
    if (!line.empty() && line[0] == ';') continue;
    line.resize(std::min(line.find('\r'), line.size()));
    std::wstring lineText = _S2W(line);
    size_t equals = lineText.find(L'=');
    if (equals == std::wstring::npos) continue;
    std::wstring key = lineText.substr(0, equals);
    std::wstring value = lineText.substr(equals + 1);
    if (EscapesValues()) value = Unescape(value);
    SetValue(key, value, false);
    if (logReads) m_log.Info(type + L" read: " + key + L"=" + LogValue(key, value));
  }
  ++m_changeCounter;
  Dump(L"afterLoad");
  m_loaded = true;
  return true;
}

bool Settings::SaveFile() {
  if (m_registryBound) return SaveToRegistry();
  if (m_filePath.empty()) return false;
  std::wstring type = GetTypeName();
  bool logs = LogLevelEnabled(3) && LogsChanges();
  try {
    CSecureUtf8Stream out(m_filePath);
    out << ";\n;Desktop Agent\n;\n;type:" << type << "\n;encoding: utf-8\n;\n";
    if (logs) m_log.Info(type + L" [" + Id() + L"]" + L"Saveto: " + m_filePath);
    std::wstring lines;
    for (const auto& [key, value] : m_Items) lines += key + L"=" + (EscapesValues() ? Escape(value) : value) + L"\n";
    out << kLineCount << std::to_string(std::count(lines.begin(), lines.end(), L'\n')) << "\n" << lines;
    if (logs)
      for (const auto& [key, value] : m_Items) m_log.Info(type + L" save: " + key + L"=" + LogValue(key, value));
    out.Close();
  } catch (const std::exception&) {
    Check(false, "FALSE", 717, "Settings");
    return false;
  }
  return true;
}

bool Settings::SaveToRegistry() {
  PlatformSupport* platform = PlatformSupport::m_pSingleton;
  RegistryLocation location;
  if (!platform || !RegistryLocationOf(location)) return true;  // no registry to keep the values in
  m_Items[L"FileVersion"] = IntToWString(GetFileVersion());
  return platform->WriteValues(location, m_Items, m_binaryItems);
}

std::wstring EscapeSettingsText(const std::wstring& text) { return Escape(text); }
std::wstring UnescapeSettingsText(const std::wstring& text) { return Unescape(text); }
