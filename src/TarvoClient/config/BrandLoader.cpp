/*
 * Loads a brand plug-in and answers the program's questions about names, texts, colours, addresses
 * and resources through it. A built-in dummy brand stands in from construction until LoadBrand
 * finds a plug-in, so queries can be forwarded without null checks; InitBrand then hands the
 * plug-in its own file path. Under featureVAR, a thread-safe table of variables overrides some of
 * the brand's answers. Placeholder expansion builds on the same getters, and the free functions
 * reach the single loader through Brand(), which is null while no loader exists.
 */
#include "config/BrandLoader.h"

#include <algorithm>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/RegistryKey.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "Core/XMLServices.h"
#include "config/BrandPickerDialog.h"
#include "config/DummyBrand.h"
#include "config/TarvoClientSettings.h"
#include "pictures/ProgramPictures.h"
#include "win_file.h"
#include "windows.h"

namespace {

// Set by the constructor and cleared by the destructor; the free functions below test it for null
// before use.
CBrandLoader* m_pSingleton = nullptr;

const wchar_t kBrandKey[] = L"Software\\Tarvo\\Tarvo Desktop Client";
const wchar_t kLastBrandValue[] = L"Debug Last Brand 4.1";
const wchar_t kDefaultBrandFile[] = L"Tarvo.brand";

// The buffers of GetString and GetAddress under featureVAR, one per thread (texts are asked for from
// every thread); a caller uses the pointer at once.
thread_local std::wstring g_stringCopy;
// Overwritten by the next GetAddress call on the same thread that takes the variable, which ends
// the life of the earlier pointer.
thread_local std::wstring g_addressCopy;

// Turns the doubled ampersand that Windows labels need into a single one: "A && B" becomes "A &
// B".
std::wstring CollapseAmpersands(const std::wstring& text) { return ReplaceAll(text, L"&&", L"&"); }

// The position of a name is its case number in ExpandPlaceholder, so the order here, the switch
// and the count of 15 must change together.
const wchar_t* const kPlaceholders[15] = {
    L"PRODUCTNAME",      L"PRODUCTNAME2",      L"PRODUCTNAME3",     L"SHORTPRODUCTNAME", L"SHORTPRODUCTNAME2",
    L"SHORTPRODUCTNAME3", L"COMPANYNAME",      L"COMPANYNAME2",     L"SHORTCOMPANYNAME", L"SHORTCOMPANYNAME2",
    L"SUPPORTEMAIL",     L"WEBSITE",           L"SERVICENAME",      L"PROJECTS_NAME",    L"PROJECTS_NAME2"};

// The executable's drive and folder, ending with "\".
std::wstring ModuleFolder() {
  std::wstring path(1024, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A result equal to the buffer size means the path was cut off; the last character is then the
  // terminator and is dropped. A failed call gives 0 and so an empty path.
  path.resize(n < path.size() ? n : path.size() - 1);
  return CSplitPath(path).GetDirectory(true);
}

// An exact, case-sensitive comparison; false when there is no loader or the brand has no code.
bool PartnerIs(const wchar_t* code) {
  CBrandLoader* brand = Brand();
  if (!brand) return false;
  const wchar_t* own = brand->GetBrandCode();
  return own != nullptr && std::wstring(own) == code;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// CBrandVariables

const std::vector<std::wstring>& CBrandVariables::Names() {
  static const std::vector<std::wstring> names = {L"logo_bitmap_url", L"long_agent_name",    L"short_agent_name",
                                                  L"company",         L"web_app_name",       L"general_url",
                                                  L"header_text_bgcolor", L"header_text_color"};
  return names;
}

// An empty value counts as not set, so callers fall back to the brand's own answer. On false,
// value is left untouched.
bool CBrandVariables::Get(const std::wstring& name, std::wstring& value) const {
  CSMultiLockGuard guard(m_lock);
  auto it = m_values.find(name);
  if (it == m_values.end() || it->second.empty()) return false;
  value = it->second;
  return true;
}

// Takes any name; it is not checked against Names().
void CBrandVariables::Set(const std::wstring& name, const std::wstring& value) {
  CSMultiLockGuard guard(m_lock);
  m_values[name] = value;
}

void CBrandVariables::Clear() {
  CSMultiLockGuard guard(m_lock);
  m_values.clear();
}

// Returns a copy made under the lock, so the caller can walk it while other threads change the
// variables.
std::map<std::wstring, std::wstring> CBrandVariables::GetAll() const {
  CSMultiLockGuard guard(m_lock);
  return m_values;
}

// ---------------------------------------------------------------------------------------------------
// CBrandLoader

CBrandLoader* Brand() { return m_pSingleton; }

// Starting on the dummy brand keeps m_BrandInterface non-null from the first moment.
CBrandLoader::CBrandLoader() : m_BrandInterface(&DummyBrand::Instance()) {
  // The program's own pictures are among its resources before any window loads one.
  program_pictures::Register();
  Check(m_pSingleton == nullptr, "m_pSingleton == NULL", __LINE__, "BrandLoader");
  m_pSingleton = this;
}

CBrandLoader::~CBrandLoader() {
  if (m_BrandInterface != &DummyBrand::Instance()) {
    // The order matters: the plug-in's object and code live in its module, so Shutdown must run
    // and the pointer must move back to the dummy before FreeLibrary unmaps them.
    m_BrandInterface->Shutdown();
    m_BrandInterface = &DummyBrand::Instance();
  }
  if (m_module) {
    FreeLibrary(m_module);
    m_module = nullptr;
  }
  m_variables.Clear();
  m_brandFile.clear();
  if (m_pSingleton == this) m_pSingleton = nullptr;
}

// Accepts a bare file name only, so that it cannot lead out of the program's folder. "a.brand"
// passes in any letter case; ".brand" has nothing before the suffix, and "a/b.brand" and
// "a..brand" are refused for the separator and the double dot.
bool IsPlainBrandFileName(const std::wstring& name) {
  if (name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos) return false;
  if (name.find(L"..") != std::wstring::npos) return false;
  const std::wstring suffix = L".BRAND";
  return name.size() > suffix.size() && MakeUpper(name.substr(name.size() - suffix.size())) == suffix;
}

// Records the path even if loading fails; a later attempt overwrites it, and InitBrand passes on
// whatever was recorded last.
bool CBrandLoader::LoadBrandFile(const std::wstring& folder, const std::wstring& name) {
  m_brandFile = folder + name;
  m_module = LoadLibraryW(m_brandFile.c_str());
  return m_module != nullptr;
}

// Tries the file named in the executable's string resource first, then the default name or the
// per-user registry value. True means a plug-in really answers; on false the dummy brand stays in
// use.
bool CBrandLoader::LoadBrand() {
  std::wstring folder = ModuleFolder();
  std::wstring fixed(1024, L'\0');
  int n = LoadStringW(nullptr, 2, fixed.data(), static_cast<int>(fixed.size()));
  fixed.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // A "?" in the resource means that no brand is fixed, which leaves the choice to the lookup
  // below. The same lookup runs when the fixed file does not load.
  if (fixed != L"?") LoadBrandFile(folder, fixed);

  if (!m_module) {
    std::wstring name;
    if (m_serviceRole || HasFullToken()) {
      // The per-user value is the user's to change; a process with more rights than the user does not
      // load code it names.
      name = kDefaultBrandFile;
    } else {
      CRegistryKey key(2, kBrandKey, false);
      key.GetValue(name, kLastBrandValue);
      if (name.empty()) {
        name = kDefaultBrandFile;
        // Writes the default back, so that the value exists for SelectDebugBrand and for the next
        // start.
        key.SetValue(name, kLastBrandValue);
      }
    }
    if (IsPlainBrandFileName(name)) {
      LoadBrandFile(folder, name);
    } else {
      LogClient(L"BRD").Info(L"Brand file name is not a plain *.brand name: " + name);
    }
  }

  if (m_module) {
    auto getBrand = reinterpret_cast<GetBrandFunction>(GetProcAddress(m_module, "GetBrand"));
    if (getBrand) {
      IBrandInterface* brand = getBrand();
      // A module without the entry point, or one returning null, stays loaded, but the dummy brand
      // keeps answering.
      if (brand) m_BrandInterface = brand;
    }
  } else {
    Check(FALSE, "FALSE", __LINE__, "BrandLoader");
  }
  return m_BrandInterface != &DummyBrand::Instance();
}

void CBrandLoader::InitBrand() { m_BrandInterface->Init(m_brandFile); }

// Null stands for no language set. The pointer lasts until the next call on the same thread.
const wchar_t* CBrandLoader::Locale() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings) return nullptr;
  // Each thread's own copy: texts are asked for from every thread at once, and the pointer handed to
  // the brand must stay valid while it looks the text up.
  thread_local std::wstring locale;
  locale = settings->GetLanguage();
  return locale.empty() ? nullptr : locale.c_str();
}

// The variable wins only under featureVAR and when it is not empty; a null brand text becomes an
// empty string. The flag collapses doubled ampersands, wherever the name came from.
std::wstring CBrandLoader::NameOrVariable(const wchar_t* variable, const wchar_t* brandText, bool flag) {
  std::wstring name;
  if (!(HasFeature(featureVAR) && m_variables.Get(variable, name))) name = brandText ? brandText : L"";
  return flag ? CollapseAmpersands(name) : name;
}

std::wstring CBrandLoader::GetProductName(bool flag) {
  return NameOrVariable(L"long_agent_name", m_BrandInterface->GetProductName(), flag);
}
std::wstring CBrandLoader::GetShortProductName(bool flag) {
  return NameOrVariable(L"short_agent_name", m_BrandInterface->GetShortProductName(), flag);
}
std::wstring CBrandLoader::GetCompanyName(bool flag) {
  return NameOrVariable(L"company", m_BrandInterface->GetCompanyName(), flag);
}
// Short and long company name share the one variable "company", so under featureVAR both read the
// same when it is set.
std::wstring CBrandLoader::GetShortCompanyName(bool flag) {
  return NameOrVariable(L"company", m_BrandInterface->GetShortCompanyName(), flag);
}

// Asks the brand directly, with no locale, so neither the variables nor the current language
// affect the result.
std::wstring CBrandLoader::GetProjectsName(bool flag) {
  const wchar_t* pBrandedProjectsName = m_BrandInterface->GetString(stringProjectsFolder, nullptr);
  Assert(pBrandedProjectsName != nullptr, "pBrandedProjectsName != NULL", __LINE__, "BrandLoader");
  std::wstring name = pBrandedProjectsName ? pBrandedProjectsName : L"";
  return flag ? CollapseAmpersands(name) : name;
}

// Under featureVAR the website and service name texts become the short company name and the
// desktop header the product name. Those pointers refer to the thread's buffer and last until the
// next such call, so copy the text before asking for another.
const wchar_t* CBrandLoader::GetString(int id) {
  if (HasFeature(featureVAR)) {
    if (id == stringWebsite || id == stringServiceName) {
      g_stringCopy = GetShortCompanyName(false);
      return g_stringCopy.c_str();
    }
    if (id == stringDesktopHeader) {
      g_stringCopy = GetProductName(false);
      return g_stringCopy.c_str();
    }
  }
  return m_BrandInterface->GetString(id, Locale());
}

// Reads "#" plus hexadecimal digits, or a plain decimal number, as RRGGBB. "#FF8000" is 0xFF8000
// and comes back as 0x0080FF, with red moved to the low byte; "255" is pure blue and becomes
// 0xFF0000.
COLORREF CBrandLoader::ParseColor(const std::wstring& text) {
  uint32_t rgb = 0;
  if (!text.empty() && text[0] == L'#') {
    rgb = static_cast<uint32_t>(std::wcstoul(text.c_str() + 1, nullptr, 16));
  } else {
    rgb = static_cast<uint32_t>(std::wcstoul(text.c_str(), nullptr, 10));
  }
  // RRGGBB to the Windows layout (red in the low byte).
  return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

COLORREF CBrandLoader::GetColor(int index) {
  if (HasFeature(featureVAR)) {
    std::wstring value;
    const wchar_t* variable = nullptr;
    // Three colour indexes share the header background variable; an index without a variable, or
    // with an unset one, goes to the brand.
    if (index == 3 || index == 7 || index == 8) variable = L"header_text_bgcolor";
    if (index == 4) variable = L"header_text_color";
    if (variable && m_variables.Get(variable, value)) return ParseColor(value);
  }
  return m_BrandInterface->GetColor(index);
}

const wchar_t* CBrandLoader::GetAddress(int kind, const std::wstring& deployment, bool secure) {
  std::wstring url;
  if (kind == addressWebsite && HasFeature(featureVAR) && m_variables.Get(L"general_url", url)) {
    g_addressCopy = url + L"/";
    return g_addressCopy.c_str();
  }
  return m_BrandInterface->GetAddress(kind, deployment.c_str(), secure);
}

bool CBrandLoader::HasFeature(int feature) { return m_BrandInterface->HasFeature(feature); }
const wchar_t* CBrandLoader::GetBrandCode() { return m_BrandInterface->GetBrandCode(); }
bool CBrandLoader::IsItemHidden(int item) { return m_BrandInterface->IsItemHidden(item); }
int CBrandLoader::GetIconId(int icon) { return m_BrandInterface->GetIconId(icon); }
int CBrandLoader::GetBitmapId(int bitmap) { return m_BrandInterface->GetBitmapId(bitmap); }
const wchar_t* CBrandLoader::GetBrandedText(const wchar_t* key) { return m_BrandInterface->GetText(key, Locale()); }

const wchar_t* CBrandLoader::GetHtmlText(int kind) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  std::wstring deployment = settings ? settings->GetDeploymentString() : std::wstring();
  return m_BrandInterface->GetHtmlText(kind, Locale(), deployment.c_str());
}

std::wstring CBrandLoader::GetLink(int number) {
  const wchar_t* link = GetHtmlText(number);
  return link ? link : L"";
}

// Resource id 0 means the brand has no catalog. The id belongs to the plug-in's own resources, so
// a loaded module is needed as well.
bool CBrandLoader::LoadBackupCatalog(XMLElement& document) {
  int id = m_BrandInterface->GetXmlResourceId(0);
  if (id == 0 || !m_module) return false;
  return XMLServices::LoadFromResource(m_module, id, document);
}

// Without the extension every value is accepted. The message buffer must hold 1024 characters, the
// capacity promised to the plug-in.
bool CBrandLoader::ValidateSetupField(int field, const wchar_t* value, wchar_t* message) {
  auto* validation = static_cast<IBrandSetupFieldValidation*>(m_BrandInterface->GetExtension(extensionSetupFieldValidation));
  if (!validation) return true;
  return validation->ValidateSetupField(field, value, message, 1024);
}

// No capacity is passed to the plug-in, so the caller's array must have room for 100 frames; the
// cap applies to the returned count.
int CBrandLoader::GetAnimationFrames(int32_t* frames, int* setting) {
  auto* animation = static_cast<IBrandAnimatedIconSupport*>(m_BrandInterface->GetExtension(extensionAnimatedIcon));
  if (!animation) return 0;
  return std::min(animation->GetAnimationFrames(0, frames, setting), 100);
}

// Appends to the list without clearing it. At most 20 entries are taken, a null text becomes an
// empty one, and a count of zero or less adds nothing.
void CBrandLoader::GetSetupBackupTypes(std::list<SetupBackupType>& types) {
  auto* backup = static_cast<IBrandSetupBackupTypesForUIInterface*>(m_BrandInterface->GetExtension(extensionSetupBackupTypes));
  if (!backup) return;
  BrandSetupBackupType array[20] = {};
  const int count = std::min(backup->GetBackupTypes(array, 20), 20);
  for (int i = 0; i < count; ++i) types.push_back({array[i].text ? array[i].text : L"", array[i].iconId});
}

// Matches the whole token in any letter case and appends its expansion. False means an unknown
// name, with output unchanged; true with nothing appended means the brand left that name empty,
// and ExpandPlaceholders relies on the difference.
bool CBrandLoader::ExpandPlaceholder(const std::wstring& token, std::wstring& output) {
  std::wstring upper = MakeUpper(token);
  int index = -1;
  for (int i = 0; i < 15; ++i) {
    if (upper == kPlaceholders[i]) index = i;
  }
  auto stringOf = [this](int id) {
    const wchar_t* text = GetString(id);
    return std::wstring(text ? text : L"");
  };
  switch (index) {
    case 0: output += GetProductName(true); break;
    case 1: output += GetProductName(false); break;
    // The form for markup: "A && B" is first collapsed to "A & B" and then escaped to "A &amp; B".
    case 2: output += ReplaceAll(GetProductName(true), L"&", L"&amp;"); break;
    case 3: output += GetShortProductName(true); break;
    case 4: output += GetShortProductName(false); break;
    case 5: output += ReplaceAll(GetShortProductName(true), L"&", L"&amp;"); break;
    case 6: output += GetCompanyName(true); break;
    case 7: output += GetCompanyName(false); break;
    case 8: output += GetShortCompanyName(true); break;
    case 9: output += GetShortCompanyName(false); break;
    case 10: output += stringOf(stringTechSupport); break;
    case 11: output += stringOf(stringWebsite); break;
    case 12: output += stringOf(stringServiceName); break;
    // The projects pair runs opposite to the other names: the plain placeholder keeps doubled
    // ampersands and the numbered one collapses them.
    case 13: output += GetProjectsName(false); break;
    case 14: output += GetProjectsName(true); break;
    default: return false;
  }
  return true;
}

namespace {

// What a person reads where the brand leaves the product name empty.
const wchar_t kProductNameStandIn[] = L"Desktop Agent";

// What a text says where the brand leaves a name empty (the neutral brand names nothing): "Enter your
// Desktop Agent account password" rather than "Enter your  account password". Names the texts use
// only; the others stay empty.
std::wstring PlaceholderStandIn(const std::wstring& token) {
  const std::wstring upper = MakeUpper(token);
  // Searching inside the token covers the short and the numbered variants too.
  if (upper.find(L"PRODUCTNAME") != std::wstring::npos) return kProductNameStandIn;
  if (upper.rfind(L"PROJECTS_NAME", 0) == 0) return L"Projects";
  return std::wstring();
}

}  // namespace

std::wstring ShownProductName(bool flag) {
  CBrandLoader* brand = Brand();
  std::wstring name = brand ? brand->GetProductName(flag) : std::wstring();
  return name.empty() ? kProductNameStandIn : name;
}

std::wstring ShownShortProductName(bool flag) {
  CBrandLoader* brand = Brand();
  std::wstring name = brand ? brand->GetShortProductName(flag) : std::wstring();
  return name.empty() ? kProductNameStandIn : name;
}

// Cuts the text at dollar signs and expands each piece that is a placeholder name. "Open
// $PRODUCTNAME$ now" gives the pieces "Open ", "PRODUCTNAME" and " now"; the first and last are
// copied as they are. The dollar signs themselves are not copied.
void CBrandLoader::ExpandPlaceholders(std::wstring& text) {
  std::wstring source;
  // The swap empties text, so the result can be built in it while the source is read.
  source.swap(text);
  size_t at = 0;
  while (at < source.size()) {
    size_t start = source.find_first_not_of(L'$', at);
    if (start == std::wstring::npos) break;
    size_t end = source.find(L'$', start);
    if (end == std::wstring::npos) end = source.size();
    std::wstring token = source.substr(start, end - start);
    const size_t before = text.size();
    if (!ExpandPlaceholder(token, text)) text += token;
    else if (text.size() == before) text += PlaceholderStandIn(token);
    at = end;
  }
}

void CBrandLoader::FillPlaceholderMap(std::map<std::wstring, std::wstring>& map) {
  for (const wchar_t* name : kPlaceholders) {
    std::wstring expansion;
    ExpandPlaceholder(name, expansion);
    map[std::wstring(L"$") + name + L"$"] = expansion;
  }
}

// ---------------------------------------------------------------------------------------------------
// Partner predicates and the developer's brand picker

bool IsQevBrand() { return PartnerIs(L"qev"); }
bool IsJomBrand() { return PartnerIs(L"jom"); }
bool IsRuzBrand() { return PartnerIs(L"ruz"); }
bool IsLekBrand() { return PartnerIs(L"lek"); }
bool IsDaxBrand() { return PartnerIs(L"dax"); }
bool IsVuqBrand() { return PartnerIs(L"vuq"); }
bool IsXodBrand() { return PartnerIs(L"xod"); }
bool IsMipBrand() { return PartnerIs(L"mip"); }

// False without a loader, so it is not simply the opposite of having a partner code.
bool HasNoBrandCode() {
  CBrandLoader* brand = Brand();
  return brand != nullptr && brand->GetBrandCode() == nullptr;
}

// Windows gives the same message number for the same name, so processes that exchange the message
// must arrive at identical text. Spaces and ampersands become underscores: prefix "A & B" with
// word "Show" gives "A___B_Show".
UINT RegisterBrandMessage(const std::wstring& word) {
  const wchar_t* prefix = Brand() ? Brand()->GetString(stringMessagePrefix) : nullptr;
  std::wstring name = std::wstring(prefix ? prefix : L"") + L"_" + word;
  for (wchar_t& c : name)
    if (c == L' ' || c == L'&') c = L'_';
  return RegisterWindowMessageW(name.c_str());
}

bool IsVarBrand() { return Brand() != nullptr && Brand()->HasFeature(featureVAR); }
bool IsNewAgentSetupBrand() { return Brand() != nullptr && Brand()->HasFeature(featureNewAgentSetup40); }

// Offers the *.brand files beside the executable and stores the choice in the registry value that
// LoadBrand reads. The loaded brand does not change here; true only says that a different name was
// stored.
bool SelectDebugBrand() {
  std::wstring folder = ModuleFolder();
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  platform::ScopedFindHandle find(FindFirstFileW((folder + L"*.brand").c_str(), &found));
  if (find.IsValid()) {
    // FindFirstFileW has already filled in the first match, so the body runs before the next one
    // is fetched.
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(find.Get(), &found));
  }
  CRegistryKey key(2, kBrandKey, false);
  std::wstring current;
  key.GetValue(current, kLastBrandValue);
  if (current.empty()) {
    current = kDefaultBrandFile;
    key.SetValue(current, kLastBrandValue);
  }
  std::wstring chosen = CBrandPickerDialog(nullptr).Pick(names, current);
  if (chosen.empty() || chosen == current) return false;
  key.SetValue(chosen, kLastBrandValue);
  return true;
}
