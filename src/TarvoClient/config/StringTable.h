// The process-wide table of every text the agent shows, looked up by dotted key ("ui.dialog.about.title").
// It starts with the built-in English texts, may be overlaid by a language file (LanguageFiles.h), and
// answers each lookup after the brand steps: a brand override wins outright, otherwise the brand
// placeholders ("$PRODUCTNAME$" ...) are filled in and keys containing ".title" collapse "&&" to "&".
//
//   __StringTable table;          // the program entry's one table; becomes g_StringTable
//   LoadBuiltInStrings();
//   std::wstring t = GetUIString(L"common.ok", L"");
//   std::wstring c = GetUIStringWithAlternates(L"ui.dialog.step1", L"title");  // sections and "@" references
//
// Dialogs translate themselves through LocalizeWindowText: a control whose text is "%name" gets the
// section lookup of name. The windows are reached through IWindowTextAccess, which the user interface
// installs.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "config/Settings.h"

struct BuiltInString {
  const wchar_t* key;
  const wchar_t* text;
};
// The built-in pairs in load order (one key occurs twice; the later text stays).
extern const BuiltInString kBuiltInStrings[];
extern const size_t kBuiltInStringCount;

class __StringTable : public Settings {
 public:
  // registerGlobal: the program's table becomes g_StringTable; temporary tables (language files, copies)
  // pass false and never replace it.
  explicit __StringTable(bool registerGlobal = true);
  ~__StringTable() override;

  std::wstring GetTypeName() override { return L"strings"; }
  int GetFileVersion() override { return 1; }
  bool UsesFileVersion() override { return true; }
  bool LogsChanges() override { return false; }
  bool EscapesValues() override { return true; }
  std::wstring GetDefault(const std::wstring&) override { return std::wstring(); }
  void UpgradeDefaults(int) override {}

  // The text of the key after the brand override, the placeholders and the title rule; empty when absent.
  std::wstring GetText(const std::wstring& key);
  // Sets every built-in pair in order; "config.lang" also becomes the client settings' language.
  void LoadBuiltIn();

 private:
  bool m_registered;
};

// The program's table, or null before the program entry made it.
__StringTable* g_StringTable();

// The key's text, or the default when the table has none (the key then goes to the debugger output).
std::wstring GetUIString(const std::wstring& key, const std::wstring& defaultText);
std::wstring LookupUIString(const std::wstring& key, const std::wstring& defaultText);
// The section lookup: the section and its ".@alternate" chain, one "@" reference followed, else the name.
std::wstring GetUIStringWithAlternates(const std::wstring& section, const std::wstring& name);
// The same lookup, empty when neither the section nor its alternates have the name.
std::wstring LookupSectionUIString(const std::wstring& section, const std::wstring& name);
void SetUIString(const std::wstring& key, const std::wstring& text);

// Empties the table and loads the built-in texts; true.
bool ResetStringTable();
// ResetStringTable, then the "default" language file's refinement.
void LoadBuiltInStrings();
// Every built-in pair into the store, without touching the language.
void FillBuiltInStrings(Settings& store);
// Keys of the map are set over the table; others stay.
void MergeIntoStringTable(const std::map<std::wstring, std::wstring>& texts);
// Writes the built-in texts and "FileVersion" as a key=value file beside the executable ("english.strings"
// at start-up). The table holds the built-in texts (and "FileVersion") afterwards. Its path, and true
// when the file was written (false also without a string table).
bool ExportBuiltInStrings(const std::wstring& fileName, std::wstring* path = nullptr);

// The window operations LocalizeWindowText needs; the user interface installs its implementation.
typedef void* WindowHandle;
class IWindowTextAccess {
 public:
  virtual ~IWindowTextAccess() = default;
  virtual bool IsWindow(WindowHandle window) = 0;
  virtual std::wstring GetWindowText(WindowHandle window) = 0;
  // May throw; the caller logs it and goes on.
  virtual void SetWindowText(WindowHandle window, const std::wstring& text) = 0;
};
void SetWindowTextAccess(IWindowTextAccess* access);

// Translates one window whose text begins with "%"; always true so that an enumeration goes on.
bool LocalizeWindowText(WindowHandle window, const std::wstring& section);
