// A brand plug-in for the loader's tests: fixed names and answers, a validation extension, and an XML
// resource (the backup catalog) in its own resource table.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "config/BrandInterface.h"
#include "win_resource.h"

namespace {

const char kCatalog[] = "<catalog><set name=\"Documents\"/></catalog>";

// The size leaves out the literal's terminating zero, so the resource holds just the XML text. The
// id 120 must match what GetXmlResourceId answers for kind 0.
TARVO_RESOURCE_TABLE(TARVO_RESOURCE_NAMED_TYPE(L"XML", 120, kCatalog, sizeof(kCatalog) - 1))

class Validation : public IBrandSetupFieldValidation {
 public:
  // Only field 1 is checked, and only for an "@": "someone" is refused, "a@b" passes. The message
  // buffer is written on refusal alone, so an accepted value leaves the caller's text as it was.
  bool ValidateSetupField(int field, const wchar_t* value, wchar_t* message, int capacity) override {
    if (field == 1 && std::wstring(value).find(L'@') == std::wstring::npos) {
      std::wstring text = L"Enter an e-mail address";
      text.copy(message, static_cast<size_t>(capacity - 1));
      message[text.size()] = 0;
      return false;
    }
    return true;
  }
};

// Environment variables are read on each call, so a test can change an answer after the plug-in is
// loaded. Texts that are not literals are kept in members, because callers receive bare pointers.
class TestBrand : public IBrandInterface {
 public:
  const wchar_t* GetCompanyName() override { return L"Brook && Sons"; }
  const wchar_t* GetShortCompanyName() override { return L"Brook"; }
  const wchar_t* GetProductName() override { return L"Sync && Share"; }
  const wchar_t* GetShortProductName() override { return L"Sync"; }
  // TEST_BRAND_CODE chooses the code ("null": none); TEST_BRAND_VAR=0 turns featureVAR off.
  const wchar_t* GetBrandCode() override {
    const char* code = std::getenv("TEST_BRAND_CODE");
    if (!code) return L"qev";
    if (std::string(code) == "null") return nullptr;
    // Widens character by character, which suits the plain ASCII codes used here. The returned
    // pointer holds until the next call assigns codeCopy again.
    codeCopy.assign(code, code + std::char_traits<char>::length(code));
    return codeCopy.c_str();
  }
  bool HasFeature(int feature) override {
    const char* var = std::getenv("TEST_BRAND_VAR");
    // This feature is on by default and only the exact text "0" turns it off. The switchable ones
    // below are the reverse: off unless their variable is exactly "1".
    if (feature == featureVAR) return !(var && std::string(var) == "0");
    // TEST_BRAND_NEW_SETUP=1 turns featureNewAgentSetup40 on.
    const char* newSetup = std::getenv("TEST_BRAND_NEW_SETUP");
    if (feature == featureNewAgentSetup40) return newSetup && std::string(newSetup) == "1";
    // TEST_BRAND_NO_DESKTOP=1 turns featureDisableDesktopIntegration on.
    const char* noDesktop = std::getenv("TEST_BRAND_NO_DESKTOP");
    if (feature == featureDisableDesktopIntegration) return noDesktop && std::string(noDesktop) == "1";
    // TEST_BRAND_PORTABLE=1 turns featurePortableConfiguration on.
    const char* portable = std::getenv("TEST_BRAND_PORTABLE");
    if (feature == featurePortableConfiguration) return portable && std::string(portable) == "1";
    return feature == featureShowTrayIcon;
  }
  const wchar_t* GetText(const wchar_t* key, const wchar_t*) override {
    // Null means the brand has no text for the key; only "ui.title" is replaced.
    return std::wstring(key) == L"ui.title" ? L"Branded title" : nullptr;
  }
  bool IsItemHidden(int item) override { return item == 2; }
  bool QueryOption(int) override { return false; }
  int GetIconId(int icon) override { return icon == 6 ? 206 : 0; }
  int GetLogoId(int, const wchar_t*) override { return 0; }
  const wchar_t* GetString(int id, const wchar_t*) override {
    switch (id) {
      case stringRegistryPath: return L"Brook\\Sync Agent";
      case stringTempPath: return L"BrookSync";
      case stringMachineName: return L"client";
      case stringTechSupport: return L"help@brook.example";
      case stringWebsite: return L"www.brook.example";
      case stringServiceName: return L"Brook Sync Service";
      case stringProjectsFolder: return L"Team && Projects";
      case stringSystemServiceName: return L"Sync Agent";
      case stringCustomMessage1: return Messages() ? L"brand.message" : L"";
      case stringCustomMessage3: return Messages() ? L"Read the terms && conditions <here>" : L"";
      case stringCustomMessage4: return Messages() ? L"I accept the terms" : L"";
      // TEST_BRAND_CLOUD names the cloud-storage provider ("null": the brand answers none).
      case stringCloudStorageId: return EnvText("TEST_BRAND_CLOUD", L"");
      // TEST_BRAND_SURVEY gives the uninstall survey's address.
      case stringUninstallSurvey: return EnvText("TEST_BRAND_SURVEY", L"");
      // TEST_BRAND_START_MENU names the Start menu folder.
      case stringStartMenu: return EnvText("TEST_BRAND_START_MENU", L"");
      // Ids not listed get an empty text, not null. Null comes only from the EnvText cases, when
      // their variable says "null".
      default: return L"";
    }
  }
  COLORREF GetColor(int) override { return 0x123456; }
  const wchar_t* GetAddress(int kind, const wchar_t*, bool) override {
    // TEST_BRAND_DOWNLOADS and TEST_BRAND_ICONS give the downloads and cloud-thumbnail addresses.
    if (kind == addressDownloadsUrl) return EnvText("TEST_BRAND_DOWNLOADS", nullptr);
    if (kind == addressCloudThumbnails) return EnvText("TEST_BRAND_ICONS", nullptr);
    // Kinds without an address answer null, which is what the loader test sees for the server
    // host.
    return kind == addressWebsite ? L"https://brook.example/" : nullptr;
  }
  int GetXmlResourceId(int kind) override { return kind == 0 ? 120 : 0; }
  void Init(const std::wstring& file) override { initFile = file; }
  // Answers the path Init was given, so the test can see it.
  // TEST_BRAND_MESSAGES=1: the account page's brand message and partner terms, with their links.
  // The environment variable's text, the fallback when it is unset, null for "null".
  const wchar_t* EnvText(const char* name, const wchar_t* fallback) {
    const char* value = std::getenv(name);
    if (!value) return fallback;
    if (std::string(value) == "null") return nullptr;
    // Each variable name has its own copy, and map entries do not move when others are added. A
    // returned pointer therefore survives queries for other names, but not a new query for the
    // same one.
    std::wstring& copy = envCopies[name];
    copy.assign(value, value + std::char_traits<char>::length(value));
    return copy.c_str();
  }
  static bool Messages() {
    const char* messages = std::getenv("TEST_BRAND_MESSAGES");
    return messages && std::string(messages) == "1";
  }
  const wchar_t* GetHtmlText(int kind, const wchar_t*, const wchar_t* deployment) override {
    // With the messages switched on, kind 3 is the terms link and no longer the path given to
    // Init, so a test can look at one or the other, not both.
    if (Messages()) return kind == 3 ? L"https://brook.example/terms?a=1&b='2'" : kind == 4 ? L"https://brook.example/news" : nullptr;
    if (kind == 3) return initFile.c_str();
    if (kind == 4) {
      // A null deployment is turned into a visible "(null)", so a test can tell it from an empty
      // one.
      deploymentCopy = deployment ? deployment : L"(null)";
      return deploymentCopy.c_str();
    }
    return nullptr;
  }
  void Shutdown() override {}
  // TEST_BRAND_BACKUP_TYPES="text|icon;text|icon": the setup's backup types (unset: no such extension).
  struct BackupTypes : IBrandSetupBackupTypesForUIInterface {
    int GetBackupTypes(BrandSetupBackupType* types, int capacity) override {
      const char* list = std::getenv("TEST_BRAND_BACKUP_TYPES");
      // Pointers handed out by an earlier call end here, as they point into these strings.
      texts.clear();
      std::vector<int> icons;
      for (std::string rest = list ? list : ""; !rest.empty();) {
        // In "Photos|7;Music" the first semicolon is at 8, so the entry is "Photos|7" and the rest
        // "Music". The last entry finds no semicolon: substr then takes everything, and the rest
        // becomes empty, which ends the loop.
        const size_t end = rest.find(';');
        const std::string entry = rest.substr(0, end);
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
        const size_t bar = entry.find('|');
        // Without a bar, find gives npos, and min cuts that to the entry's length, so the whole
        // entry is the text. For "Photos|7" the bar is at 6, which leaves "Photos".
        texts.emplace_back(entry.begin(), entry.begin() + static_cast<long>(std::min(bar, entry.size())));
        icons.push_back(bar == std::string::npos ? 0 : std::atoi(entry.c_str() + bar + 1));
      }
      const int count = static_cast<int>(texts.size());
      // The pointers are taken only after the last text is stored, because a growing vector moves
      // its strings and would leave earlier pointers dangling. Entries beyond the capacity are not
      // written, though the count includes them.
      for (int i = 0; i < count && i < capacity; ++i) types[i] = {texts[i].c_str(), icons[i]};
      return count;  // more than the room: the agent keeps what fits
    }
    std::vector<std::wstring> texts;
  };
  // The type is lost in the void pointer, so each number must return the object with the interface
  // the caller expects for it.
  void* GetExtension(int number) override {
    if (number == extensionSetupFieldValidation) return &validation;
    // The variable's mere presence counts: set but empty, it still offers the extension, which
    // then reports 0 types.
    if (number == extensionSetupBackupTypes && std::getenv("TEST_BRAND_BACKUP_TYPES")) return &backupTypes;
    return nullptr;
  }
  int GetBitmapId(int) override { return 0; }

  std::wstring codeCopy;
  std::wstring initFile;
  std::wstring deploymentCopy;
  std::map<std::string, std::wstring> envCopies;
  Validation validation;
  BackupTypes backupTypes;
};

// One object serves every GetBrand call while the library stays loaded, so state such as the path
// from Init is shared by its users.
TestBrand g_brand;

}  // namespace

// C linkage keeps the exported name plain, so it can be looked up as "GetBrand" in the loaded
// library.
extern "C" __attribute__((visibility("default"))) IBrandInterface* GetBrand() { return &g_brand; }
