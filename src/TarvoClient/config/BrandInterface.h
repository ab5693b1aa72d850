// The contract between the agent and a brand plug-in: a shared library "*.brand" exporting
//   extern "C" IBrandInterface* GetBrand();
// whose object answers the product's names, texts, colours, addresses, resource ids and feature switches.
// The interface tables below are in slot order and must not change: plug-ins are built against them.
// Texts are NUL-terminated wide strings owned by the plug-in (valid while it is loaded); callers copy
// them before keeping them. Optional extensions are asked by number through GetExtension. The agent
// reaches a brand only through CBrandLoader (BrandLoader.h).
#pragma once

#include <string>

#include "win_types.h"

typedef DWORD COLORREF;

// Implemented by the settings store: the brand may set configuration defaults through it.
class IBrandDefaultConfiguration {
 public:
  virtual void SetString(const std::wstring& key, const std::wstring& value) = 0;
  virtual void SetBool(const std::wstring& key, bool value) = 0;
  virtual void SetInt(const std::wstring& key, int value) = 0;
};

// The brand loader's base; no operations.
class IBrandInterfaceCallback {};

class IBrandInterface {
 public:
  virtual void DefaultConfigure(IBrandDefaultConfiguration* configuration);
  virtual const wchar_t* GetCompanyName() = 0;
  virtual const wchar_t* GetShortCompanyName() = 0;
  virtual const wchar_t* GetProductName() = 0;
  virtual const wchar_t* GetShortProductName() = 0;
  // The partner's short code, or null for none.
  virtual const wchar_t* GetBrandCode() = 0;
  virtual bool HasFeature(int feature) = 0;
  // A text that replaces the string table's text for the key, or null.
  virtual const wchar_t* GetText(const wchar_t* key, const wchar_t* locale) = 0;
  virtual bool IsItemHidden(int item) = 0;
  virtual bool QueryOption(int option) = 0;
  virtual int GetIconId(int icon) = 0;
  virtual int GetLogoId(int logoKind, const wchar_t* locale) = 0;
  // Locale may be null.
  virtual const wchar_t* GetString(int id, const wchar_t* locale) = 0;
  virtual COLORREF GetColor(int index) = 0;
  // A host name or URL, or null for none.
  virtual const wchar_t* GetAddress(int kind, const wchar_t* deployment, bool secure) = 0;
  virtual int GetXmlResourceId(int kind) = 0;
  virtual const wchar_t* GetHtmlText(int kind, const wchar_t* locale, const wchar_t* deployment) = 0;
  virtual void Init(const std::wstring& brandFile) = 0;
  virtual void Shutdown() = 0;
  // An extension interface (see the numbers below), or null.
  virtual void* GetExtension(int number) = 0;
  virtual int GetBitmapId(int bitmap) = 0;
  virtual void SetLocale(const std::wstring& locale);
};

// Extension 3: checks a field of the account page (1 user name, 2 password); false keeps the page open
// and shows the text left in the message buffer (capacity in characters).
class IBrandSetupFieldValidation {
 public:
  virtual bool ValidateSetupField(int field, const wchar_t* value, wchar_t* message, int capacity) = 0;
};

// Extension 4: may rewrite a configuration value in place (UTF-8; capacity in bytes).
class IBrandConfigurationFilter {
 public:
  virtual bool FilterValue(const char* name, char* value, int capacity) = 0;
};

// Extension 5: icon resource ids of the tray animation's frames (room for 100); below 1: no animation.
class IBrandAnimatedIconSupport {
 public:
  virtual int GetAnimationFrames(int reserved, int32_t* frames, int* trayWindowSetting) = 0;
};

// One backup type the setup's options page shows: its text (owned by the plug-in) and the brand's
// bitmap id of its icon (0: none).
struct BrandSetupBackupType {
  const wchar_t* text;
  int iconId;
};

// Extension 7: the backup types the setup's options page shows, in order (room for capacity entries,
// 20); answers how many were written.
class IBrandSetupBackupTypesForUIInterface {
 public:
  virtual int GetBackupTypes(BrandSetupBackupType* types, int capacity) = 0;
};

// Part of the contract for plug-ins; the agent never calls it.
class IBrandTicketInterface {
 public:
  virtual bool GetTicket(wchar_t* ticket, int capacity) = 0;
  virtual void ReleaseTicket() = 0;
};

// The plug-in's entry point, exported by name.
typedef IBrandInterface* (*GetBrandFunction)();

// Numbers the agent passes to a brand.
enum BrandLogoKind { logoBasic = 1, logoCombined = 2 };

enum BrandAddressKind {
  addressServerHost = 0,
  addressWebsite = 1,
  addressWebServices = 2,
  addressVersionFile = 4,
  addressBetaVersionFile = 6,
  addressDownloadsUrl = 7,
  addressCloudThumbnails = 8,
};

enum BrandExtension {
  extensionSetupFieldValidation = 3,
  extensionConfigurationFilter = 4,
  extensionAnimatedIcon = 5,
  extensionSetupBackupTypes = 7,
};

enum BrandString {
  stringRegistryPath = 1,
  stringTempPath = 2,
  stringUploadPath = 3,
  stringUpgradePartner = 4,
  stringDefaultCountry = 5,
  stringDefaultPath = 6,
  stringMachineName = 7,
  stringTechSupport = 8,
  stringUserNamePrompt = 9,
  stringPasswordPrompt = 10,
  stringAccountPrefix = 11,
  stringAccountSuffix = 12,
  stringCustomMessage1 = 13,
  stringCustomMessage2 = 14,
  stringCustomMessage3 = 15,
  stringRestorePath = 15,
  stringCustomMessage4 = 16,
  stringUriProtocolName = 16,
  stringCustomMessage5 = 17,
  stringWebsite = 17,
  stringCustomMessage6 = 18,
  stringDesktopHeader = 18,
  stringMessagePrefix = 19,
  stringAlternateProductName = 20,
  stringMutexPath = 21,
  stringDefaultBandwidthRatio = 22,
  stringDefaultBandwidthStart = 23,
  stringDefaultBandwidthEnd = 24,
  stringRunKey = 25,
  stringServiceName = 26,
  stringUninstallSurvey = 28,
  stringDropFolder = 29,
  stringDropFolderAlternate = 30,
  stringProjectsFolder = 31,
  stringSystemServiceName = 32,
  stringSystemServiceDescription = 33,
  stringServerPipeName = 34,
  stringStartMenu = 35,
  stringDesktopPipeName = 36,
  stringClientPipeName = 37,
  stringCopyrightMessage = 38,
  stringCloudStorageId = 39,
};

enum BrandFeature {
  featureLanguageSelection = 2,
  featureAuthenticationTicket = 3,
  featureAdvancedBandwidthControl = 6,
  featureExternalConfiguration = 7,
  featureDisableEnglishLocale = 9,
  featureShowTrayIcon = 10,
  featureInitialSetup = 11,
  featureShowLoginPopup = 12,
  featureVAR = 13,
  featurePortableConfiguration = 14,
  featureDisableSecurityStamp = 15,
  featureDisableRemoteAccess = 16,
  featureNewAgentSetup40 = 17,
  featureDisableDesktopIntegration = 18,
};
