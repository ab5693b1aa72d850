/*
 * Chooses the language of the user interface and loads its texts into the program's string table.
 * InitLanguage reads the language files into a map keyed by path, then goes by the remembered
 * setting, the system locale or the user's choice. These ways meet in LoadLanguageByPath, which
 * puts in the built-in texts and merges the chosen file over them. The configuration remembers a
 * file's path, "auto" for detection or "default" for the built-in texts, and the next InitLanguage
 * call branches on that value.
 */
#include "config/LanguageFiles.h"

#include <cwctype>
#include <list>
#include <mutex>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/BrandPickerDialog.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "win_locale.h"

const wchar_t* const kBuiltInLanguageName = L"English (US)";

namespace {

struct LocaleRow {
  const wchar_t* code;
  unsigned int languageId;
};

// The locale codes of the numeric language identifiers older systems report.
const LocaleRow kLocaleTable[] = {
    {L"af", 0x0436}, {L"sq", 0x041C}, {L"ar-ae", 0x3801}, {L"ar-bh", 0x3C01}, {L"ar-dz", 0x1401},
    {L"ar-eg", 0x0C01}, {L"ar-iq", 0x0801}, {L"ar-jo", 0x2C01}, {L"ar-kw", 0x3401}, {L"ar-lb", 0x3001},
    {L"ar-ly", 0x1001}, {L"ar-ma", 0x1801}, {L"ar-om", 0x2001}, {L"ar-qa", 0x4001}, {L"ar-sa", 0x0401},
    {L"ar-sy", 0x2801}, {L"ar-tn", 0x1C01}, {L"ar-ye", 0x2401}, {L"hy", 0x042B}, {L"az-az", 0x042C},
    {L"az-az", 0x082C}, {L"eu", 0x042D}, {L"be", 0x0423}, {L"bg", 0x0402}, {L"ca", 0x0403}, {L"zh-cn", 0x0804},
    {L"zh-hk", 0x0C04}, {L"zh-mo", 0x1404}, {L"zh-sg", 0x1004}, {L"zh-tw", 0x0404}, {L"hr", 0x041A},
    {L"cs", 0x0405}, {L"da", 0x0406}, {L"nl-nl", 0x0413}, {L"nl-be", 0x0813}, {L"en-au", 0x0C09},
    {L"en-bz", 0x2809}, {L"en-ca", 0x1009}, {L"en-cb", 0x2409}, {L"en-ie", 0x1809}, {L"en-jm", 0x2009},
    {L"en-nz", 0x1409}, {L"en-ph", 0x3409}, {L"en-za", 0x1C09}, {L"en-tt", 0x2C09}, {L"en-gb", 0x0809},
    {L"en-us", 0x0409}, {L"et", 0x0425}, {L"fa", 0x0429}, {L"fi", 0x040B}, {L"fo", 0x0438}, {L"fr-fr", 0x040C},
    {L"fr-be", 0x080C}, {L"fr-ca", 0x0C0C}, {L"fr-lu", 0x140C}, {L"fr-ch", 0x100C}, {L"gd-ie", 0x083C},
    {L"gd", 0x043C}, {L"de-de", 0x0407}, {L"de-at", 0x0C07}, {L"de-li", 0x1407}, {L"de-lu", 0x1007},
    {L"de-ch", 0x0807}, {L"el", 0x0408}, {L"he", 0x040D}, {L"hi", 0x0439}, {L"hu", 0x040E}, {L"is", 0x040F},
    {L"id", 0x0421}, {L"it-it", 0x0410}, {L"it-ch", 0x0810}, {L"ja", 0x0411}, {L"ko", 0x0412}, {L"lv", 0x0426},
    {L"lt", 0x0427}, {L"mk", 0x042F}, {L"ms-my", 0x043E}, {L"ms-bn", 0x083E}, {L"mt", 0x043A}, {L"mr", 0x044E},
    {L"no-no", 0x0414}, {L"no-no", 0x0814}, {L"pl", 0x0415}, {L"pt-pt", 0x0816}, {L"pt-br", 0x0416},
    {L"rm", 0x0417}, {L"ro", 0x0418}, {L"ro-mo", 0x0818}, {L"ru", 0x0419}, {L"ru-mo", 0x0819}, {L"sa", 0x044F},
    {L"sr-sp", 0x0C1A}, {L"sr-sp", 0x081A}, {L"tn", 0x0432}, {L"sl", 0x0424}, {L"sk", 0x041B}, {L"sb", 0x042E},
    {L"es-es", 0x0C0A}, {L"es-ar", 0x2C0A}, {L"es-bo", 0x400A}, {L"es-cl", 0x340A}, {L"es-co", 0x240A},
    {L"es-cr", 0x140A}, {L"es-do", 0x1C0A}, {L"es-ec", 0x300A}, {L"es-gt", 0x100A}, {L"es-hn", 0x480A},
    {L"es-mx", 0x080A}, {L"es-ni", 0x4C0A}, {L"es-pa", 0x180A}, {L"es-pe", 0x280A}, {L"es-pr", 0x500A},
    {L"es-py", 0x3C0A}, {L"es-sv", 0x440A}, {L"es-uy", 0x380A}, {L"es-ve", 0x200A}, {L"st", 0x0430},
    {L"sw", 0x0441}, {L"sv-se", 0x041D}, {L"sv-fi", 0x081D}, {L"ta", 0x0449}, {L"tt", 0x0444}, {L"th", 0x041E},
    {L"tr", 0x041F}, {L"ts", 0x0431}, {L"uk", 0x0422}, {L"ur", 0x0420}, {L"uz-uz", 0x0843}, {L"uz-uz", 0x0443},
    {L"vi", 0x042A}, {L"xh", 0x0434}, {L"yi", 0x043D}, {L"zu", 0x0435},
};

// Guards s_rootFolder, which is empty as long as the module's own folder is to be used.
std::mutex s_rootLock;
std::wstring s_rootFolder;

// A missing key reads as empty text, so a file without "config.lang" counts as neither "en-us" nor
// "default", and one without "config.name" can be skipped by testing for empty.
std::wstring TextOf(const std::map<std::wstring, std::wstring>& texts, const wchar_t* key) {
  auto it = texts.find(key);
  return it == texts.end() ? std::wstring() : it->second;
}

// Reads one language file into a temporary table (never the program's table) and answers its texts.
std::map<std::wstring, std::wstring> ReadLanguageFile(const std::wstring& path) {
  __StringTable temporary(false);
  temporary.Bind(path, false);
  temporary.Unbind();
  std::map<std::wstring, std::wstring> texts;
  temporary.GetAll(texts);
  return texts;
}

// The "lang\*.strings" files in the order the file system lists them, as full paths.
std::list<std::wstring> ListLanguageFiles() {
  std::list<std::wstring> paths;
  const std::wstring folder = LanguageRootFolder() + L"lang\\";
  std::list<FolderBrowser::FileInfo> entries;
  FolderBrowser::ListFiles(folder + L"*.strings", entries);
  for (const FolderBrowser::FileInfo& entry : entries) paths.push_back(folder + entry.GetName());
  return paths;
}

// The locale table has one code for Norwegian, "no-no": a name of either written form ("nb-NO",
// "nn-NO") or of the older "no" gives that code; other names are kept as they are.
std::wstring WithTableNorwegian(const std::wstring& locale) {
  // Without a dash, find gives npos and substr keeps the whole name, so a plain "no" is recognised
  // as well as "nb-NO".
  std::wstring language = locale.substr(0, locale.find(L'-'));
  if (language == L"nb" || language == L"nn" || language == L"no") return L"no-no";
  return locale;
}

}  // namespace

std::wstring LanguageRootFolder() {
  std::lock_guard<std::mutex> guard(s_rootLock);
  return s_rootFolder.empty() ? GetModuleFolder() : s_rootFolder;
}

void SetLanguageRootFolder(const std::wstring& folder) {
  std::lock_guard<std::mutex> guard(s_rootLock);
  s_rootFolder = folder;
  // Callers append "lang\" directly, so the separator must be there. An empty folder stays empty,
  // because that is what brings the module folder back.
  if (!s_rootFolder.empty() && s_rootFolder.back() != L'\\') s_rootFolder += L'\\';
}

// Several identifiers may share a code: 0x0414 and 0x0814 both give "no-no". The fallback is the
// display name of the built-in texts, not a locale code.
std::wstring LocaleCodeOfLanguageId(unsigned int languageId) {
  for (const LocaleRow& row : kLocaleTable)
    if (row.languageId == languageId) return row.code;
  return kBuiltInLanguageName;
}

// The result is true even when Windows reports no locale; the caller then gets the built-in
// language's display name.
bool GetSystemLocaleName(std::wstring& locale) {
  LogClient log(L"LNG");
  WCHAR name[LOCALE_NAME_MAX_LENGTH] = {0};
  if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0) {
    log.Trace(L"GetLocaleInfo unable to determine language -- using default");
    locale = kBuiltInLanguageName;
    return true;
  }
  locale = WithTableNorwegian(name);
  log.Trace(L"Vista/GetLocaleType returns " + locale);
  return true;
}

// Appends the candidates from specific to general: "de-CH" gives "de-CH" and then "de". The cut is
// at the first dash, so "zh-Hans-CN" is followed by "zh". Entries already in the vector are kept.
void GetLocaleCandidates(const std::wstring& locale, std::vector<std::wstring>& candidates) {
  candidates.push_back(locale);
  size_t dash = locale.find(L'-');
  if (dash != std::wstring::npos) candidates.push_back(locale.substr(0, dash));
}

void ScanLanguageFiles(LanguageFileMap& files) {
  for (const std::wstring& path : ListLanguageFiles()) {
    std::map<std::wstring, std::wstring> texts = ReadLanguageFile(path);
    // A file marked "en-us" stays out of the map, so it can be neither detected nor offered in the
    // list. The code is read before the move, which gives the texts away.
    if (TextOf(texts, L"config.lang") != L"en-us") files[path] = std::move(texts);
  }
}

// Reads the files from disk itself, without a LanguageFileMap, and stops at the first one marked
// "default" in listing order. Without such a file the table is left as it is.
void ApplyDefaultLanguageFile() {
  for (const std::wstring& path : ListLanguageFiles()) {
    std::map<std::wstring, std::wstring> texts = ReadLanguageFile(path);
    if (TextOf(texts, L"config.lang") == L"default") {
      MergeIntoStringTable(texts);
      return;
    }
  }
}

// The path must be a key of the map exactly as ScanLanguageFiles built it. An unknown path returns
// before the table is touched, so the current language stays in use.
bool LoadLanguageByPath(LanguageFileMap& files, const std::wstring& path) {
  auto it = files.find(path);
  if (it == files.end()) return false;
  __StringTable* table = g_StringTable();
  Check(table != nullptr, "g_StringTable != NULL", __LINE__, __FILE__);
  if (!table) return false;
  // One change under the table's lock: a reader sees the old language or the new one.
  CSMultiLockGuard guard(table);
  // The built-in texts must go in before the merge: the file's texts then win, and a key the file
  // lacks shows its built-in text. The other order would overwrite the translation.
  LoadBuiltInStrings();
  MergeIntoStringTable(it->second);
  return true;
}

// With remember set, the path is stored only after the load has succeeded, so a failed choice does
// not replace the remembered one. Automatic detection passes false because it records "auto"
// itself.
bool LoadLanguageFile(const std::wstring& path, LanguageFileMap& files, bool remember) {
  LogClient log(L"LNG");
  if (!LoadLanguageByPath(files, path)) {
    log.Info(L"Unable to load File: " + path);
    return false;
  }
  log.Info(L"Loaded Language File: " + path);
  if (remember) {
    if (CClientConfiguration* configuration = g_Settings()) configuration->SetLanguageFile(path);
  }
  return true;
}

// When several files carry the same display name, the first by path wins. A name found nowhere is
// reported through Check and gives an empty path.
std::wstring FindLanguageFile(const std::wstring& displayName, LanguageFileMap& files) {
  for (const auto& [path, texts] : files)
    if (TextOf(texts, L"config.name") == displayName) return path;
  Check(false, "FALSE", __LINE__, __FILE__);
  return std::wstring();
}

bool LoadLanguageByName(const std::wstring& displayName, LanguageFileMap& files) {
  LogClient log(L"LNG");
  std::wstring path = FindLanguageFile(displayName, files);
  // An empty path from a failed lookup is not in the map either, so both failures end in the
  // branch below.
  if (LoadLanguageFile(path, files, true)) {
    log.Info(L"Loaded Language (" + displayName + L" File: " + path);
    return true;
  }
  log.Info(L"Unable to load language (" + displayName + L" File: " + path);
  return false;
}

// Finding no matching file is not a failure: the table keeps its present texts and the result is
// still true.
bool AutoDetectLanguage(LanguageFileMap& files) {
  LogClient log(L"LNG");
  std::wstring locale;
  GetSystemLocaleName(locale);
  log.Info(L"Auto detected locale: " + locale);
  std::vector<std::wstring> candidates;
  GetLocaleCandidates(locale, candidates);
  CClientConfiguration* configuration = g_Settings();
  // Candidates form the outer loop so that the full locale beats the bare language: for "de-CH", a
  // file coded "de-ch" is taken even if one coded "de" comes earlier by path.
  for (const std::wstring& candidate : candidates) {
    for (const auto& [path, texts] : files) {
      std::wstring code = TextOf(texts, L"config.lang");
      // Case is ignored because Windows writes "de-CH" where a file may say "de-ch". A file that
      // fails to load is passed over and the search goes on.
      if (!EqualsNoCase(code, candidate) || !LoadLanguageFile(path, files, false)) continue;
      if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) settings->SetLanguage(code);
      // Storing "auto" instead of the path makes the next unforced InitLanguage detect again, so
      // it follows a changed system locale.
      if (configuration) configuration->SetLanguageFile(L"auto");
      return true;
    }
  }
  if (configuration) configuration->Commit();
  return true;
}

// Names are listed in the order of the file paths, with the built-in language last unless the
// brand disables it. Without a single named file there is nothing to choose between, so the
// built-in name is not added and the result is false.
bool GetLanguageNamesForUI(LanguageFileMap& files, std::vector<std::wstring>& names) {
  LogClient log(L"CLC");
  log.Trace(L"GetLanguageNamesForUI");
  for (const auto& [path, texts] : files) {
    std::wstring name = TextOf(texts, L"config.name");
    if (name.empty()) continue;
    log.Trace(L"adding: " + name);
    names.push_back(name);
  }
  if (names.empty()) {
    log.Trace(L"---");
    return false;
  }
  if (!(Brand() && Brand()->HasFeature(featureDisableEnglishLocale))) {
    log.Trace(std::wstring(L"adding default: ") + kBuiltInLanguageName);
    names.push_back(kBuiltInLanguageName);
  }
  return true;
}

// An empty answer from the picker counts as no choice, and the caller then changes nothing.
bool ChooseLanguage(const std::vector<std::wstring>& names, std::wstring& chosen) {
  CBrandPickerDialog picker(nullptr);
  picker.SetTitle(GetUIString(L"ui.dialog.language.title", L""));
  chosen = picker.Pick(names, std::wstring());
  return !chosen.empty();
}

// A forced call asks the user, but only in the client process. An unforced one follows the stored
// setting and resorts to asking when the remembered file cannot be loaded.
bool InitLanguage(bool forced) {
  LanguageFileMap files;
  ScanLanguageFiles(files);
  CClientConfiguration* configuration = g_Settings();
  std::wstring chosen = configuration ? configuration->GetLanguageFile() : std::wstring();
  // A process that is not the client cannot ask, so even a forced call detects the language there
  // when no particular file is remembered.
  if ((chosen.empty() || chosen == L"auto") && (!forced || !g_IsClient())) return AutoDetectLanguage(files);
  if (!chosen.empty() && !forced) {
    // Nothing is loaded here, so the built-in texts must already be in the table.
    if (chosen == L"default") return true;
    if (LoadLanguageByPath(files, chosen)) return true;
    // This recurses only once, because a forced call skips this block. With a path still
    // remembered it goes on to the dialog in the client and returns false in other processes.
    return InitLanguage(true);
  }
  if (!g_IsClient()) return false;
  std::vector<std::wstring> names;
  if (!GetLanguageNamesForUI(files, names)) return false;
  std::wstring name;
  if (!ChooseLanguage(names, name)) return false;
  // The built-in language has no entry in the map, so it must be handled before
  // LoadLanguageByName, whose lookup by name would miss it.
  if (name == kBuiltInLanguageName) {
    LoadBuiltInStrings();
    if (configuration) configuration->SetLanguageFile(L"default");
    return true;
  }
  return LoadLanguageByName(name, files);
}
