// Language selection: the agent's other languages are key=value files of type "strings" in the folder
// "lang" beside the executable. InitLanguage picks one (from the system locale, the remembered
// "language_file" of the agent configuration, or by asking the user) and merges it over the built-in
// texts; a file whose "config.lang" is "default" refines the built-in texts under every language.
//
//   if (Brand()->HasFeature(featureLanguageSelection)) InitLanguage(false);
#pragma once

#include <map>
#include <string>
#include <vector>

// Full path of a language file -> its key -> text map, ordered by path.
typedef std::map<std::wstring, std::map<std::wstring, std::wstring>> LanguageFileMap;

// The display name of the built-in texts in the language list.
extern const wchar_t* const kBuiltInLanguageName;

// The folder that holds "lang" (the executable's folder, ending with "\"); tests point it elsewhere.
std::wstring LanguageRootFolder();
void SetLanguageRootFolder(const std::wstring& folder);

// The user's default locale name as Windows gives it ("de-CH"; either Norwegian gives the table's
// "no-no"); "English (US)" when Windows gives none.
bool GetSystemLocaleName(std::wstring& locale);
// The locale code of a numeric language identifier, or "English (US)" when the table lacks it.
std::wstring LocaleCodeOfLanguageId(unsigned int languageId);

bool InitLanguage(bool forced);
void ScanLanguageFiles(LanguageFileMap& files);
bool AutoDetectLanguage(LanguageFileMap& files);
bool GetLanguageNamesForUI(LanguageFileMap& files, std::vector<std::wstring>& names);
bool ChooseLanguage(const std::vector<std::wstring>& names, std::wstring& chosen);
std::wstring FindLanguageFile(const std::wstring& displayName, LanguageFileMap& files);
bool LoadLanguageByName(const std::wstring& displayName, LanguageFileMap& files);
bool LoadLanguageFile(const std::wstring& path, LanguageFileMap& files, bool remember);
bool LoadLanguageByPath(LanguageFileMap& files, const std::wstring& path);
void ApplyDefaultLanguageFile();
void GetLocaleCandidates(const std::wstring& locale, std::vector<std::wstring>& candidates);
