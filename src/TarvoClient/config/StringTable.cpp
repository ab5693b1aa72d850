#include "config/StringTable.h"

#include <atomic>
#include <exception>
#include <vector>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "config/BrandLoader.h"
#include "config/LanguageFiles.h"
#include "config/TarvoClientSettings.h"

namespace {

std::atomic<__StringTable*> s_table{nullptr};
std::atomic<IWindowTextAccess*> s_windows{nullptr};

// Missing keys are a developer's concern: they go to the debugger output, never to the log file.
void ReportMissingKey(const std::wstring& key) { OutputDebugStringW((key + L"\n").c_str()); }

}  // namespace

__StringTable::__StringTable(bool registerGlobal) : m_registered(registerGlobal) {
  if (m_registered) s_table.store(this);
}

__StringTable::~__StringTable() {
  __StringTable* self = this;
  if (m_registered) s_table.compare_exchange_strong(self, nullptr);
}

__StringTable* g_StringTable() { return s_table.load(); }

std::wstring __StringTable::GetText(const std::wstring& key) {
  CBrandLoader* brand = Brand();
  if (key != L"config.lang" && brand) {
    // The neutral brand answers "" for every key; only a text stands for an override.
    const wchar_t* branded = brand->GetBrandedText(key.c_str());
    if (branded && *branded) return branded;
  }
  std::wstring text = GetString(key);
  const bool isKeyItself = text == key;
  if (brand) brand->ExpandPlaceholders(text);
  if (!isKeyItself && key.find(L".title") != std::wstring::npos) text = ReplaceAll(text, L"&&", L"&");
  return text;
}

void __StringTable::LoadBuiltIn() {
  for (size_t i = 0; i < kBuiltInStringCount; ++i) {
    const std::wstring key = kBuiltInStrings[i].key;
    if (key == L"config.lang") {
      if (TarvoClientSettings* settings = TarvoClientSettings::Instance())
        settings->SetLanguage(kBuiltInStrings[i].text);
    }
    SetValue(key, kBuiltInStrings[i].text, false);
  }
}

std::wstring LookupUIString(const std::wstring& key, const std::wstring& defaultText) {
  __StringTable* table = g_StringTable();
  Check(table != nullptr, "g_StringTable != NULL", __LINE__, __FILE__);
  if (!table) return defaultText;
  std::wstring text = table->GetText(key);
  // A text that names another key ("@common.ok") stands for that key's text, once, as in the section
  // lookups of window texts: a title or a box read by its key shows the same words as the window.
  if (!text.empty() && text[0] == L'@') text = table->GetText(text.substr(1));
  if (!text.empty()) return text;
  ReportMissingKey(key);
  return defaultText;
}

std::wstring GetUIString(const std::wstring& key, const std::wstring& defaultText) {
  return LookupUIString(key, defaultText);
}

std::wstring LookupSectionUIString(const std::wstring& section, const std::wstring& name) {
  __StringTable* table = g_StringTable();
  Check(table != nullptr, "g_StringTable != NULL", __LINE__, __FILE__);
  if (!table) return std::wstring();
  std::vector<std::wstring> chain{section};
  for (;;) {
    std::wstring next = table->GetText(chain.back() + L".@alternate");
    if (next.empty()) break;
    bool seen = false;
    for (const std::wstring& s : chain) seen = seen || s == next;
    if (seen) break;
    chain.push_back(next);
  }
  std::wstring result;
  for (const std::wstring& s : chain) {
    result = table->GetText(s + L"." + name);
    if (!result.empty()) break;
  }
  if (!result.empty() && result[0] == L'@') result = table->GetText(result.substr(1));
  return result;
}

std::wstring GetUIStringWithAlternates(const std::wstring& section, const std::wstring& name) {
  std::wstring result = LookupSectionUIString(section, name);
  return result.empty() ? name : result;
}

void SetUIString(const std::wstring& key, const std::wstring& text) {
  __StringTable* table = g_StringTable();
  Check(table != nullptr, "g_StringTable != NULL", __LINE__, __FILE__);
  if (table) table->SetValue(key, text, false);
}

bool ResetStringTable() {
  __StringTable* table = g_StringTable();
  Check(table != nullptr, "g_StringTable != NULL", __LINE__, __FILE__);
  if (!table) return true;
  // Readers on other threads wait for the whole reload rather than see an emptied table.
  CSMultiLockGuard guard(table);
  table->Clear();
  table->LoadBuiltIn();
  return true;
}

void LoadBuiltInStrings() {
  __StringTable* table = g_StringTable();
  if (!table) {
    ResetStringTable();
    return;
  }
  CSMultiLockGuard guard(table);
  ResetStringTable();
  ApplyDefaultLanguageFile();
}

void FillBuiltInStrings(Settings& store) {
  for (size_t i = 0; i < kBuiltInStringCount; ++i)
    store.SetValue(kBuiltInStrings[i].key, kBuiltInStrings[i].text, false);
}

void MergeIntoStringTable(const std::map<std::wstring, std::wstring>& texts) {
  __StringTable* table = g_StringTable();
  Check(table != nullptr, "g_StringTable != NULL", __LINE__, __FILE__);
  if (table) table->SetAll(texts, false);
}

bool ExportBuiltInStrings(const std::wstring& fileName, std::wstring* path) {
  // The language root ends with a backslash when it is set, the module folder may not.
  std::wstring file = LanguageRootFolder();
  if (!file.empty() && file.back() != L'\\') file += L'\\';
  file += fileName;
  if (path) *path = file;
  ResetStringTable();
  __StringTable* table = g_StringTable();
  if (!table) return false;
  // The file is a language file like any other, so it carries the table's version: a file without it
  // reads as version 0 and is upgraded (and rewritten) at its first load.
  table->SetValue(L"FileVersion", IntToWString(table->GetFileVersion()), false);
  return table->Save(file);
}

void SetWindowTextAccess(IWindowTextAccess* access) { s_windows.store(access); }

bool LocalizeWindowText(WindowHandle window, const std::wstring& section) {
  IWindowTextAccess* windows = s_windows.load();
  if (!windows || !windows->IsWindow(window)) return true;
  std::wstring text = windows->GetWindowText(window);
  if (text.empty() || text[0] != L'%') return true;
  std::wstring name = text.substr(1);
  std::wstring localized = GetUIStringWithAlternates(section, name);
  if (localized.empty()) localized = GetUIString(name, L"");
  if (localized.empty()) return true;
  try {
    windows->SetWindowText(window, localized);
  } catch (...) {
    LogClient log(L"CTD");
    log.Debug(L"SetWindowTextW thrown an exception");
  }
  return true;
}
