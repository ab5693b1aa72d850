// A brand plug-in for the status panels' tests: the bitmaps the panels show (numbers 3 to 10, resource
// ids 403 to 410), so that each image is seen in the markup by its id. PANEL_BRAND_HIDDEN_ITEM names the
// one item the brand hides (none without it).
#include <cstdlib>
#include <string>

#include "OnePixelPng.h"
#include "config/BrandInterface.h"
#include "win_resource.h"

namespace {

// Each id carries the same one-pixel PNG, so the images differ only by their id, not by what they
// show.
#define PANEL_BITMAP(id) TARVO_RESOURCE_DATA(2, id, kOnePixelPng, sizeof(kOnePixelPng))
// Keep these ids in step with GetBitmapId, which returns exactly 403 to 410.
TARVO_RESOURCE_TABLE(PANEL_BITMAP(403), PANEL_BITMAP(404), PANEL_BITMAP(405), PANEL_BITMAP(406), PANEL_BITMAP(407),
                     PANEL_BITMAP(408), PANEL_BITMAP(409), PANEL_BITMAP(410))

class PanelBrand : public IBrandInterface {
 public:
  const wchar_t* GetCompanyName() override { return L"Brook"; }
  const wchar_t* GetShortCompanyName() override { return L"Brook"; }
  const wchar_t* GetProductName() override { return L"Panel Agent"; }
  const wchar_t* GetShortProductName() override { return L"Panel"; }
  const wchar_t* GetBrandCode() override { return L"qep"; }
  bool HasFeature(int) override { return false; }
  const wchar_t* GetText(const wchar_t*, const wchar_t*) override { return nullptr; }
  bool IsItemHidden(int item) override {
    // Read anew on each call, so a changed variable takes effect at the next query. Text that is
    // not a number becomes 0 in atoi and so matches item 0.
    const char* hidden = std::getenv("PANEL_BRAND_HIDDEN_ITEM");
    return hidden && std::atoi(hidden) == item;
  }
  bool QueryOption(int) override { return false; }
  int GetIconId(int) override { return 0; }
  int GetLogoId(int, const wchar_t*) override { return 0; }
  // Unlisted ids give an empty string, not null as GetText does.
  const wchar_t* GetString(int id, const wchar_t*) override {
    switch (id) {
      case stringRegistryPath: return L"Brook\\Panel Agent";
      case stringTempPath: return L"BrookPanel";
      case stringUriProtocolName: return L"brook";
      default: return L"";
    }
  }
  // A COLORREF holds blue, green, red from the high byte down: here red 0x56, green 0x34, blue
  // 0x12.
  COLORREF GetColor(int) override { return 0x123456; }
  const wchar_t* GetAddress(int, const wchar_t*, bool) override { return nullptr; }
  int GetXmlResourceId(int) override { return 0; }
  void Init(const std::wstring&) override {}
  const wchar_t* GetHtmlText(int, const wchar_t*, const wchar_t*) override { return nullptr; }
  void Shutdown() override {}
  void* GetExtension(int) override { return nullptr; }
  // Number 3 gives 403 and 10 gives 410; 2 or 11 gives 0, which has no entry in the table above.
  int GetBitmapId(int bitmap) override { return bitmap >= 3 && bitmap <= 10 ? 400 + bitmap : 0; }
};

PanelBrand g_brand;

}  // namespace

// C linkage and default visibility keep the plain name GetBrand exported for lookup at run time.
// The object is static, so the caller must not delete it.
extern "C" __attribute__((visibility("default"))) IBrandInterface* GetBrand() { return &g_brand; }
