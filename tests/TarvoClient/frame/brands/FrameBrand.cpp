// A brand plug-in for the main frame's tests: the tray feature, the five tray icons and the main icon,
// three animation frames, a technical-support address, a combined logo (24 x 16 pixels, its left half
// magenta, the logo's transparent colour, its right half white) and colours of their own for the header
// (7), the panel (9) and the header's lines (10 and 11). Environment switches turn parts off:
// FRAME_BRAND_NO_TRAY=1 (no tray feature), FRAME_BRAND_NO_ALERT=1 (no alert icon), FRAME_BRAND_NO_FRAMES=1
// (no animation), FRAME_BRAND_SUPPORT (the support address, "none" for an empty one).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "OnePixelPng.h"
#include "config/BrandInterface.h"
#include "win_resource.h"

namespace {

#define FRAME_ICON(id) TARVO_RESOURCE_DATA(3, id, kOnePixelPng, sizeof(kOnePixelPng))
TARVO_RESOURCE_TABLE(FRAME_ICON(301), FRAME_ICON(302), FRAME_ICON(303), FRAME_ICON(304), FRAME_ICON(305),
                     FRAME_ICON(306), FRAME_ICON(311), FRAME_ICON(312), FRAME_ICON(313))

constexpr int kLogoBitmap = 320;

// The logo as the bytes of a 24-bit .bmp file, registered among the brand's bitmaps.
struct LogoResource {
  LogoResource() {
    const int width = 24, height = 16, row = width * 3;
    auto put32 = [this](uint32_t v) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [this](uint16_t v) {
      bytes.push_back(static_cast<uint8_t>(v));
      bytes.push_back(static_cast<uint8_t>(v >> 8));
    };
    bytes = {'B', 'M'};
    put32(54 + row * height), put32(0), put32(54);
    put32(40), put32(width), put32(height), put16(1), put16(24), put32(0), put32(row * height), put32(2835), put32(2835),
        put32(0), put32(0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const bool key = x < width / 2;  // magenta (B 255, G 0, R 255), else white
        bytes.push_back(255), bytes.push_back(key ? 0 : 255), bytes.push_back(255);
      }
    entry = TARVO_RESOURCE_DATA(2, kLogoBitmap, bytes.data(), bytes.size());
    platform::RegisterResources(this, &entry, 1);
  }
  ~LogoResource() { platform::UnregisterResources(this); }
  std::vector<uint8_t> bytes;
  platform::ResourceEntry entry;
};
const LogoResource g_logo;

bool Switch(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string(value) == "1";
}

class Animation : public IBrandAnimatedIconSupport {
 public:
  int GetAnimationFrames(int, int32_t* frames, int* setting) override {
    if (Switch("FRAME_BRAND_NO_FRAMES")) return 0;
    for (int i = 0; i < 3; ++i) frames[i] = 311 + i;
    *setting = 0;
    return 3;
  }
};

class FrameBrand : public IBrandInterface {
 public:
  const wchar_t* GetCompanyName() override { return L"Brook"; }
  const wchar_t* GetShortCompanyName() override { return L"Brook"; }
  const wchar_t* GetProductName() override { return L"Frame Agent"; }
  const wchar_t* GetShortProductName() override { return L"Frame"; }
  const wchar_t* GetBrandCode() override { return L"qev"; }
  bool HasFeature(int feature) override { return feature == featureShowTrayIcon && !Switch("FRAME_BRAND_NO_TRAY"); }
  const wchar_t* GetText(const wchar_t*, const wchar_t*) override { return nullptr; }
  bool IsItemHidden(int) override { return false; }
  bool QueryOption(int) override { return false; }
  int GetIconId(int icon) override {
    if (icon == 5 && Switch("FRAME_BRAND_NO_ALERT")) return 0;
    return icon >= 1 && icon <= 6 ? 300 + icon : 0;
  }
  int GetLogoId(int kind, const wchar_t*) override { return kind == logoCombined ? kLogoBitmap : 0; }
  const wchar_t* GetString(int id, const wchar_t*) override {
    switch (id) {
      case stringRegistryPath: return L"Brook\\Frame Agent";
      case stringTempPath: return L"BrookFrame";
      case stringUriProtocolName: return L"brook";
      case stringTechSupport: {
        const char* support = std::getenv("FRAME_BRAND_SUPPORT");
        if (!support) return L"help@brook.example";
        supportCopy = std::string(support) == "none" ? std::wstring() : std::wstring(support, support + std::char_traits<char>::length(support));
        return supportCopy.c_str();
      }
      default: return L"";
    }
  }
  COLORREF GetColor(int index) override {
    switch (index) {
      case 7: return 0x0000AA;   // red 170
      case 9: return 0xAA0000;   // blue 170
      case 10: return 0x00AA00;  // green 170
      case 11: return 0x00AAAA;  // red and green 170
      default: return 0x123456;
    }
  }
  const wchar_t* GetAddress(int, const wchar_t*, bool) override { return nullptr; }
  int GetXmlResourceId(int) override { return 0; }
  void Init(const std::wstring&) override {}
  const wchar_t* GetHtmlText(int, const wchar_t*, const wchar_t*) override { return nullptr; }
  void Shutdown() override {}
  void* GetExtension(int number) override { return number == extensionAnimatedIcon ? &animation : nullptr; }
  int GetBitmapId(int) override { return 0; }

  std::wstring supportCopy;
  Animation animation;
};

FrameBrand g_brand;

}  // namespace

extern "C" __attribute__((visibility("default"))) IBrandInterface* GetBrand() { return &g_brand; }
