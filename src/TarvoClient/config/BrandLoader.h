// CBrandLoader is the process-wide owner of the brand: it loads the brand plug-in named by string 2 of
// the executable's string table (a "?" there, or a file that will not load, falls back to the per-user
// registry value "Debug Last Brand 4.1"), keeps the plug-in's IBrandInterface and answers every brand
// query of the agent. Without a plug-in the neutral DummyBrand answers. When the brand has featureVAR the
// brand variables that the server sends at login override names, colours and the web address.
//
// Made once by the program entry before anything reads brand data (Brand() returns it), then LoadBrand,
// and InitBrand early in the application's initialisation; destroyed at the end of the program entry.
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

#include "Core/CSMultiLockable.h"
#include "config/BrandInterface.h"
#include "win_types.h"

class IBrandPictureTarget;
class XMLElement;

// The server-supplied brand variables: name to value, under a lock of their own.
class CBrandVariables {
 public:
  // The names the agent knows, in their order.
  static const std::vector<std::wstring>& Names();

  // True with the value when the variable is set and not empty.
  bool Get(const std::wstring& name, std::wstring& value) const;
  void Set(const std::wstring& name, const std::wstring& value);
  void Clear();
  std::map<std::wstring, std::wstring> GetAll() const;
  // Held across a whole update or load of the variables, around the calls above, which take it again
  // (the lock is re-entrant for its holder).
  CSMultiLockable& GetLock() const { return m_lock; }

 private:
  mutable CSMultiLockable m_lock;
  std::map<std::wstring, std::wstring> m_values;
};

class CBrandLoader : public IBrandInterfaceCallback {
 public:
  CBrandLoader();
  virtual ~CBrandLoader();
  CBrandLoader(const CBrandLoader&) = delete;
  CBrandLoader& operator=(const CBrandLoader&) = delete;

  // In the service role (and whenever the process is elevated) the per-user registry value is not
  // consulted: only the executable's own brand name, or "Tarvo.brand", is tried. Set before LoadBrand.
  void SetServiceRole(bool serviceRole) { m_serviceRole = serviceRole; }

  // Loads the plug-in; true when a plug-in interface is now in use.
  bool LoadBrand();
  // Calls the brand's Init with the brand file's path.
  void InitBrand();

  // "flag": every "&&" is made "&".
  std::wstring GetProductName(bool flag);
  std::wstring GetShortProductName(bool flag);
  std::wstring GetCompanyName(bool flag);
  std::wstring GetShortCompanyName(bool flag);
  // Brand string 31 (never a variable); empty with a failed assertion when the brand answers null.
  std::wstring GetProjectsName(bool flag);
  // With featureVAR, 17 and 26 answer the short company name and 18 the product name from shared
  // buffers that stay valid until the next such call; else the brand's string in the UI locale.
  const wchar_t* GetString(int id);
  COLORREF GetColor(int index);
  const wchar_t* GetAddress(int kind, const std::wstring& deployment, bool secure);
  bool HasFeature(int feature);
  const wchar_t* GetBrandCode();
  bool IsItemHidden(int item);
  int GetIconId(int icon);
  int GetBitmapId(int bitmap);
  HMODULE GetBrandModule() const { return m_module; }
  const wchar_t* GetBrandedText(const wchar_t* key);
  const wchar_t* GetHtmlText(int kind);
  // The brand's link address of that number (3 the partner's terms page, 4 the brand message's link),
  // asked as the HTML text of that kind; empty when there is none.
  std::wstring GetLink(int number);
  // Loads the brand module's "XML" resource of kind 0 (the backup catalog); false when there is none.
  bool LoadBackupCatalog(XMLElement& document);
  // True when the brand has no validation extension.
  bool ValidateSetupField(int field, const wchar_t* value, wchar_t* message);
  // Frames of the tray animation, at most 100; 0 without the extension.
  int GetAnimationFrames(int32_t* frames, int* setting);
  // The backup types the brand's setup shows (at most 20, text and icon id), appended in order; none
  // without the extension.
  struct SetupBackupType {
    std::wstring text;
    int iconId = 0;
  };
  void GetSetupBackupTypes(std::list<SetupBackupType>& types);

  // Replaces the placeholders ("$PRODUCTNAME$" ...) of the text in place; every "$" is dropped. A product
  // or projects name the brand leaves empty reads "Desktop Agent" or "Projects" in the text (the
  // placeholder map keeps the brand's own empty answer).
  void ExpandPlaceholders(std::wstring& text);
  // Appends the expansion of one placeholder name (any case); false, appending nothing, for another token.
  bool ExpandPlaceholder(const std::wstring& token, std::wstring& output);
  // map["$NAME$"] = expansion for each of the fifteen placeholders.
  void FillPlaceholderMap(std::map<std::wstring, std::wstring>& map);

  // The kept variables ("var." + name in g_Settings) enter the map when not empty.
  void LoadVariables();
  // Takes the variables from the login reply's element: a "branding" child's entry whose attribute
  // "name" is the variable, else a direct child named like it. A changed, non-empty text is set and kept;
  // when anything changed the service scoreboard is asked to have the brand reloaded. An empty text
  // never clears a variable.
  void UpdateVariables(const XMLElement& element);

  // The cached file of a brand asset: the configuration folder, "\~", the variable's name and ".jpg".
  static std::wstring GetAssetFile(const std::wstring& name);
  // Loads the asset of the variable (its value is the picture's address) into the picture: the cached
  // file while it loads (even after the address changed), else a fresh download of the address to the
  // file. False, logged under "VAR", when there is no address or the download or the picture fails.
  bool LoadAsset(const std::wstring& name, IBrandPictureTarget& picture);
  // The logo of the kind (logoBasic, logoCombined): with featureVAR the asset "logo_bitmap_url" when it
  // loads, else the brand module's bitmap GetLogoId gives for the system locale. True when a picture is in.
  bool LoadLogo(int kind, IBrandPictureTarget& picture);

  CBrandVariables& Variables() { return m_variables; }
  const std::wstring& GetBrandFile() const { return m_brandFile; }
  IBrandInterface* GetInterface() const { return m_BrandInterface; }

  // A colour variable's text ("#RRGGBB" or the same number in decimal) as a Windows colour value.
  static COLORREF ParseColor(const std::wstring& text);

 private:
  bool LoadBrandFile(const std::wstring& folder, const std::wstring& name);
  std::wstring NameOrVariable(const wchar_t* variable, const wchar_t* brandText, bool flag);
  const wchar_t* Locale();

  std::wstring m_brandFile;
  CBrandVariables m_variables;
  HMODULE m_module = nullptr;
  IBrandInterface* m_BrandInterface;
  bool m_serviceRole = false;
};

// The one loader (null before it is made).
CBrandLoader* Brand();

// The product names as a person reads them in titles, captions and messages: the brand's long or short
// name ("flag" as for GetProductName), or "Desktop Agent" where the brand names nothing (the neutral
// brand) or none is loaded yet. Names that make up pipes, mutexes, files or folders take the brand's
// own answer instead, so that they stay what the other processes and earlier runs use.
std::wstring ShownProductName(bool flag = true);
std::wstring ShownShortProductName(bool flag = true);

// The number of the registered window message named by the brand's message prefix (brand string 19),
// "_" and the word, every blank and "&" of the whole name turned into "_" ("URI_COMMAND" gives
// "<prefix>_URI_COMMAND"); the same number in every process of the user. 0 when it cannot be registered.
UINT RegisterBrandMessage(const std::wstring& word);

// Brand file names a registry value may name: a plain "*.brand" name without folder or "..".
bool IsPlainBrandFileName(const std::wstring& name);

// Partner predicates: the brand code equals the partner code exactly (a null code is false).
bool IsQevBrand();
bool IsJomBrand();
bool IsRuzBrand();
bool IsLekBrand();
bool IsDaxBrand();
bool IsVuqBrand();
bool IsXodBrand();
bool IsMipBrand();
// Only a null brand code counts; the neutral brand's empty code does not.
bool HasNoBrandCode();
bool IsVarBrand();
bool IsNewAgentSetupBrand();

// The developer's brand picker: lists the "*.brand" files of the executable's folder, lets the user pick
// one and stores it as "Debug Last Brand 4.1"; true when a different name was stored.
bool SelectDebugBrand();
