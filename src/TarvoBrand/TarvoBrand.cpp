// The agent's own brand: the brand plug-in of the Tarvo Desktop Agent, loaded like any other ("tarvo.brand"
// beside the program). It names the product and its company, turns the tray icon on, carries the agent's
// pictures (the mark in its states, the logos on the dark header band) and its colours, and gives the
// web addresses that the build sets (TARVO_BRAND_*). The installation's own names (registry key, folders,
// pipes, service) are left to the agent's defaults, as the neutral brand leaves them, so that an
// installation keeps its settings and peers whichever of the two it runs with. Links nothing of the agent:
// the interface table and the Windows layer come from the program that loads it.
#include <string>

#include "config/BrandInterface.h"
#include "pictures/AgentPictures.h"
#include "pictures/PictureTable.h"
#include "win_resource.h"

#ifndef TARVO_BRAND_WEB_SITE
#define TARVO_BRAND_WEB_SITE L"https://www.tarvo.example/"
#endif
#ifndef TARVO_BRAND_WEB_SITE_TEXT
#define TARVO_BRAND_WEB_SITE_TEXT L"www.tarvo.example"
#endif
#ifndef TARVO_BRAND_DOWNLOADS_URL
#define TARVO_BRAND_DOWNLOADS_URL L"https://www.tarvo.example/downloads/"
#endif
#ifndef TARVO_BRAND_THUMBNAILS_URL
#define TARVO_BRAND_THUMBNAILS_URL L""
#endif
#ifndef TARVO_BRAND_SUPPORT_EMAIL
#define TARVO_BRAND_SUPPORT_EMAIL L"support@tarvo.example"
#endif

namespace {

constexpr int kIconBase = 100;  // icon n of the brand is resource 100 + n
constexpr int kCombinedLogo = 201;
constexpr int kBasicLogo = 202;
constexpr int kBitmapBase = 300;  // bitmap n of the brand is resource 300 + n
constexpr int kSetupPicture = 1;  // the options page's picture beside its tray note
constexpr int kFirstStatusPicture = 3, kLastStatusPicture = 10;
constexpr int kSetupHeaderKind = 1, kSetupHeader = 401;  // the XML of the set-up options page's header

// The options page's header under the band: the page's call to protect the user's data and what that
// means, its placeholders the page's texts.
const char kSetupHeaderMarkup[] =
    "<StackPanel Margin='4,8,4,0'><TextBlock FontSize='14' Foreground='#1E3F7A'><Bold>%protect%</Bold></TextBlock>"
    "<TextBlock Margin='0,4,0,0' TextWrapping='Wrap'>%protect_msg%</TextBlock></StackPanel>";
TARVO_RESOURCE_TABLE(TARVO_RESOURCE_NAMED_TYPE(L"XML", kSetupHeader, kSetupHeaderMarkup, sizeof(kSetupHeaderMarkup) - 1))

constexpr COLORREF Rgb(int red, int green, int blue) {
  return static_cast<COLORREF>(red | (green << 8) | (blue << 16));
}
constexpr COLORREF kHeader = Rgb(0x1E, 0x3F, 0x7A);
constexpr COLORREF kAccent = Rgb(0x3D, 0x82, 0xDB);
constexpr COLORREF kLink = Rgb(0x1F, 0x5F, 0xBF);
constexpr COLORREF kInk = Rgb(0x22, 0x26, 0x2E);
constexpr COLORREF kWhite = Rgb(0xFF, 0xFF, 0xFF);
constexpr COLORREF kBand = Rgb(0xE9, 0xEE, 0xF5);

// The brand's pictures among the module's resources while it is loaded.
struct BrandPictures {
  BrandPictures() {
    using agent_pictures::PictureTable;
    for (int number = 1; number <= 9; ++number)
      table.Add(PictureTable::kIcon, kIconBase + number, agent_pictures::StateIcon(number));
    // The logos stand on the brand's dark header band.
    table.Add(PictureTable::kBitmap, kCombinedLogo, agent_pictures::Logo(true, "#ffffff"));
    table.Add(PictureTable::kBitmap, kBasicLogo, agent_pictures::Logo(false, "#ffffff"));
    // The status texts' pictures: the connection's state, the activity headers and the transfer states.
    for (int number = kFirstStatusPicture; number <= kLastStatusPicture; ++number)
      table.Add(PictureTable::kBitmap, kBitmapBase + number, agent_pictures::StatusPicture(number));
    table.Add(PictureTable::kBitmap, kBitmapBase + kSetupPicture, agent_pictures::SetupPagePicture());
    table.Register(this);
  }
  ~BrandPictures() { platform::UnregisterResources(this); }
  agent_pictures::PictureTable table;
};
const BrandPictures g_pictures;

class TarvoBrand : public IBrandInterface {
 public:
  const wchar_t* GetCompanyName() override { return L"Tarvo"; }
  const wchar_t* GetShortCompanyName() override { return L"Tarvo"; }
  const wchar_t* GetProductName() override { return L"Tarvo Desktop Agent"; }
  const wchar_t* GetShortProductName() override { return L"Tarvo"; }
  const wchar_t* GetBrandCode() override { return L""; }
  // The tray icon, and the notice at the session's first login that says the agent is online.
  bool HasFeature(int feature) override { return feature == featureShowTrayIcon || feature == featureShowLoginPopup; }
  const wchar_t* GetText(const wchar_t*, const wchar_t*) override { return nullptr; }
  bool IsItemHidden(int) override { return false; }
  bool QueryOption(int) override { return false; }
  int GetIconId(int icon) override { return icon >= 1 && icon <= 9 ? kIconBase + icon : 0; }
  int GetLogoId(int kind, const wchar_t*) override {
    return kind == logoCombined ? kCombinedLogo : kind == logoBasic ? kBasicLogo : 0;
  }
  const wchar_t* GetString(int id, const wchar_t*) override {
    switch (id) {
      case stringTechSupport: return TARVO_BRAND_SUPPORT_EMAIL;
      case stringWebsite: return TARVO_BRAND_WEB_SITE_TEXT;
      case stringDesktopHeader: return L"Tarvo Desktop Agent";
      case stringServiceName: return L"Tarvo Desktop Agent Service";
      case stringProjectsFolder: return L"Projects";
      case stringCopyrightMessage: return L"Copyright \u00A9 Tarvo. All rights reserved.";
      case stringCloudStorageId: return nullptr;
      default: return L"";
    }
  }
  COLORREF GetColor(int index) override {
    switch (index) {
      case 1: return kHeader;   // headings of the account pages
      case 2: return kLink;     // links of pop-ups and account pages
      case 3: return kHeader;   // pop-up frame and caption
      case 4: return kWhite;    // text on the header band
      case 5: return kInk;      // pop-up text
      case 6: return kWhite;    // pop-up body
      case 7: return kHeader;   // header band
      case 8: return kBand;     // button band
      case 9: return kWhite;    // panels and dialogs
      case 10: return kAccent;  // line under the header band
      case 11: return kAccent;  // line beside the logo
      case 17: return kLink;    // the main window's link
      default: return kWhite;
    }
  }
  const wchar_t* GetAddress(int kind, const wchar_t*, bool) override {
    switch (kind) {
      case addressWebsite: return TARVO_BRAND_WEB_SITE;
      case addressDownloadsUrl: return TARVO_BRAND_DOWNLOADS_URL;
      case addressCloudThumbnails: return *TARVO_BRAND_THUMBNAILS_URL ? TARVO_BRAND_THUMBNAILS_URL : nullptr;
      // The server, the web services and the version files: the agent's own addresses.
      default: return nullptr;
    }
  }
  int GetXmlResourceId(int kind) override { return kind == kSetupHeaderKind ? kSetupHeader : 0; }
  const wchar_t* GetHtmlText(int, const wchar_t*, const wchar_t*) override { return nullptr; }
  void Init(const std::wstring&) override {}
  void Shutdown() override {}
  void* GetExtension(int) override { return nullptr; }
  int GetBitmapId(int bitmap) override {
    const bool drawn = bitmap == kSetupPicture || (bitmap >= kFirstStatusPicture && bitmap <= kLastStatusPicture);
    return drawn ? kBitmapBase + bitmap : 0;
  }
};

TarvoBrand g_brand;

}  // namespace

extern "C" __attribute__((visibility("default"))) IBrandInterface* GetBrand() { return &g_brand; }
