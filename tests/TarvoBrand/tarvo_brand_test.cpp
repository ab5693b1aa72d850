// The agent's own brand as the agent loads it (the "tarvo.brand" beside the program that string 2 names),
// and the program's own pictures that stand in where a brand gives none (the neutral brand): names,
// the tray feature, the web addresses of the build, and pictures of the sizes the windows lay out, each
// drawn (transparent around the mark, opaque on it, the states told apart by their colours).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "UiTestSupport.h"
#include "config/BrandLoader.h"
#include "config/TarvoClientSettings.h"
#include "ui/BrandPicture.h"
#include "win_window.h"

namespace tarvo::test {
namespace {

// Icons and bitmaps are both the layer's pictures.
HGDIOBJ Picture(void* handle) { return static_cast<HGDIOBJ>(handle); }

SIZE SizeOf(void* handle) {
  BITMAP info{};
  if (!handle || GetObjectW(Picture(handle), sizeof info, &info) != sizeof info) return {0, 0};
  return {info.bmWidth, info.bmHeight};
}

// The colour of an opaque pixel.
COLORREF PixelOf(void* handle, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, Picture(handle));
  const COLORREF colour = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteDC(dc);
  return colour;
}

int Alpha(void* handle, int x, int y) { return platform::ui::test::PixelAlpha(static_cast<HBITMAP>(Picture(handle)), x, y); }

bool IsBlue(COLORREF c) { return GetBValue(c) > GetRValue(c) + 60; }
bool IsGrey(COLORREF c) { return std::abs(GetBValue(c) - GetRValue(c)) < 30 && std::abs(GetGValue(c) - GetRValue(c)) < 30; }
bool IsRed(COLORREF c) { return GetRValue(c) > 150 && GetGValue(c) < 100 && GetBValue(c) < 100; }
bool IsGreen(COLORREF c) { return GetGValue(c) > GetRValue(c) + 60 && GetGValue(c) > GetBValue(c) + 40; }
bool IsAmber(COLORREF c) { return GetRValue(c) > 200 && GetGValue(c) > 120 && GetBValue(c) < 80; }
bool IsYellow(COLORREF c) { return GetRValue(c) > 200 && GetGValue(c) > 150 && GetBValue(c) < 120; }
bool IsMagenta(COLORREF c) { return c == RGB(255, 0, 255); }

class TarvoBrandTest : public UiTest {
 protected:
  bool LoadAgentBrand() {
    platform::test::SetStringResource(nullptr, 2, L"tarvo.brand");
    return m_brand->LoadBrand();
  }
};

TEST_F(TarvoBrandTest, NamesTheProductTurnsTheTrayAndTheLoginNoticeOnAndLeavesTheInstallationsNamesAlone) {
  ASSERT_TRUE(LoadAgentBrand());
  CBrandLoader& brand = *Brand();
  EXPECT_EQ(brand.GetProductName(true), L"Tarvo Desktop Agent");
  EXPECT_EQ(brand.GetShortProductName(true), L"Tarvo");
  EXPECT_EQ(brand.GetCompanyName(true), L"Tarvo");
  EXPECT_STREQ(brand.GetString(stringDesktopHeader), L"Tarvo Desktop Agent");
  EXPECT_EQ(brand.GetProjectsName(true), L"Projects");
  std::wstring title = L"$PRODUCTNAME$ - Settings";
  brand.ExpandPlaceholders(title);
  EXPECT_EQ(title, L"Tarvo Desktop Agent - Settings");
  for (int feature = 1; feature <= 18; ++feature)
    EXPECT_EQ(brand.HasFeature(feature), feature == featureShowTrayIcon || feature == featureShowLoginPopup) << feature;
  // The registry key, the configuration folder, the pipes and the service keep the agent's own names.
  for (int id : {stringRegistryPath, stringTempPath, stringMessagePrefix, stringSystemServiceName, stringServerPipeName,
                 stringDesktopPipeName, stringClientPipeName})
    EXPECT_STREQ(brand.GetString(id), L"") << id;
  // Header text on the dark band, the panel white.
  EXPECT_EQ(brand.GetColor(4), RGB(255, 255, 255));
  EXPECT_TRUE(IsBlue(brand.GetColor(7)));
  EXPECT_EQ(brand.GetColor(9), RGB(255, 255, 255));
}

TEST_F(TarvoBrandTest, WebAddressesAreTheBuildsAndTheServersAreTheAgentsOwn) {
  ASSERT_TRUE(LoadAgentBrand());
  CBrandLoader& brand = *Brand();
  EXPECT_STREQ(brand.GetAddress(addressWebsite, L"", true), L"https://www.tarvo.example/");
  EXPECT_STREQ(brand.GetAddress(addressDownloadsUrl, L"", false), L"https://www.tarvo.example/downloads/");
  EXPECT_STREQ(brand.GetString(stringTechSupport), L"support@tarvo.example");
  for (int kind : {addressServerHost, addressWebServices, addressVersionFile, addressBetaVersionFile, addressCloudThumbnails})
    EXPECT_EQ(brand.GetAddress(kind, L"", false), nullptr) << kind;
}

// The state icons as the windows load them: the brand's, or with the neutral brand the program's own;
// the same drawings either way.
void ExpectStateIcons() {
  for (int number = 1; number <= 9; ++number) {
    SCOPED_TRACE(number);
    HICON icon = LoadAgentIcon(number);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(SizeOf(icon).cx, 32);
    EXPECT_EQ(SizeOf(icon).cy, 32);
    EXPECT_EQ(Alpha(icon, 0, 0), 0) << "transparent around the mark";
    EXPECT_EQ(Alpha(icon, 16, 4), 255);
    const COLORREF ground = PixelOf(icon, 16, 4);
    EXPECT_TRUE(number == 2 || number == 9 ? IsGrey(ground) : IsBlue(ground)) << std::hex << ground;
    const COLORREF badge = PixelOf(icon, 19, 24);  // beside the badge's symbol
    if (number == 3) EXPECT_TRUE(IsAmber(badge)) << std::hex << badge;
    if (number == 4 || number == 7) EXPECT_TRUE(IsGreen(badge)) << std::hex << badge;
    if (number == 5 || number == 9) EXPECT_TRUE(IsRed(badge)) << std::hex << badge;
    DestroyIcon(icon);
  }
  EXPECT_EQ(LoadAgentIcon(10), nullptr);
}

TEST_F(TarvoBrandTest, TheBrandsStateIconsAndLogos) {
  ASSERT_TRUE(LoadAgentBrand());
  ExpectStateIcons();
  // The logos carry the name in white for the dark band.
  const std::pair<int, SIZE> logos[] = {{logoCombined, {150, 64}}, {logoBasic, {112, 64}}};
  for (const auto& [kind, size] : logos) {
    CBrandPicture logo;
    ASSERT_TRUE(Brand()->LoadLogo(kind, logo)) << kind;
    EXPECT_EQ(SizeOf(logo.GetBitmap()).cx, size.cx);
    EXPECT_EQ(SizeOf(logo.GetBitmap()).cy, size.cy);
    EXPECT_EQ(Alpha(logo.GetBitmap(), size.cx - 1, 0), 0) << "the band shows through";
  }
}

// The pictures the status texts ask of the brand by number (the headline's connection state, the activity
// panel's headers and transfer states, the delete warning's folder) and the set-up options page's picture
// (1, the tray icon as it shows online) are the brand's, each drawn in its state's colour; a number
// nobody asks has none.
TEST_F(TarvoBrandTest, TheStatusTextsPicturesAreTheBrands) {
  ASSERT_TRUE(LoadAgentBrand());
  struct Expected {
    int number;
    int size;
    POINT at;
    bool (*colour)(COLORREF);
  };
  const Expected pictures[] = {{1, 21, {10, 3}, IsBlue},  {1, 21, {16, 16}, IsGreen}, {3, 32, {24, 19}, IsRed},  {4, 32, {24, 24}, IsAmber}, {5, 32, {24, 24}, IsGreen},
                               {6, 16, {8, 2}, IsBlue},    {7, 16, {2, 12}, IsYellow}, {8, 14, {2, 7}, IsGreen},
                               {9, 14, {7, 1}, IsBlue},    {10, 14, {2, 7}, IsRed}};
  for (const Expected& row : pictures) {
    SCOPED_TRACE(row.number);
    const int id = Brand()->GetBitmapId(row.number);
    ASSERT_NE(id, 0);
    HBITMAP bitmap = LoadBitmapW(static_cast<HINSTANCE>(Brand()->GetBrandModule()), MAKEINTRESOURCEW(id));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(SizeOf(bitmap).cx, row.size);
    EXPECT_EQ(SizeOf(bitmap).cy, row.size);
    EXPECT_TRUE(row.colour(PixelOf(bitmap, row.at.x, row.at.y))) << std::hex << PixelOf(bitmap, row.at.x, row.at.y);
    DeleteObject(bitmap);
  }
  for (int number : {2, 11}) EXPECT_EQ(Brand()->GetBitmapId(number), 0) << number;
}

TEST_F(TarvoBrandTest, TheNeutralBrandShowsTheProgramsOwnPictures) {
  // No plug-in loaded: the neutral brand answers, and the program's pictures stand in for the windows'
  // icons; the tray's icons are the brand's only (the neutral brand has no tray).
  ASSERT_EQ(Brand()->GetBrandModule(), nullptr);
  ExpectStateIcons();
  EXPECT_EQ(LoadBrandIcon(4), nullptr);
  CBrandPicture logo;
  ASSERT_TRUE(Brand()->LoadLogo(logoCombined, logo));
  EXPECT_EQ(SizeOf(logo.GetBitmap()).cx, 150);

  struct Expected {
    int id;
    int width, height;
  };
  const Expected bitmaps[] = {{286, 98, 54}, {361, 192, 16}, {363, 32, 32}, {364, 32, 32}, {384, 48, 48},
                              {425, 16, 16}, {426, 16, 16},  {427, 16, 16}, {444, 16, 16}, {430, 16, 16},
                              {431, 16, 16}, {432, 16, 16},  {445, 16, 16}, {369, 32, 32}, {385, 48, 48},
                              {414, 48, 48}, {417, 32, 32},  {418, 32, 32}, {435, 24, 24}, {436, 24, 24},
                              {419, 32, 32}, {402, 16, 16},  {403, 16, 16}, {324, 39, 13}};
  for (const Expected& row : bitmaps) {
    SCOPED_TRACE(row.id);
    HBITMAP bitmap = LoadBitmapW(nullptr, MAKEINTRESOURCEW(row.id));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(SizeOf(bitmap).cx, row.width);
    EXPECT_EQ(SizeOf(bitmap).cy, row.height);
    // Something is drawn: not every pixel is transparent.
    int drawn = 0;
    for (int y = 0; y < row.height; ++y)
      for (int x = 0; x < row.width; ++x) drawn += Alpha(bitmap, x, y) > 0;
    EXPECT_GT(drawn, row.width * row.height / 10);
    DeleteObject(bitmap);
  }
  // The report lists' icons: the green arrows, outgoing (391) to the right and incoming (390) to the
  // left, each clear on the side it comes from, and the journal's red "x" (399).
  struct Arrow {
    int id;
    POINT green, clear;
  };
  for (const Arrow& arrow : {Arrow{391, {13, 8}, {3, 3}}, Arrow{390, {2, 8}, {12, 3}}}) {
    SCOPED_TRACE(arrow.id);
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(arrow.id));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(SizeOf(icon).cx, 16);
    EXPECT_TRUE(IsGreen(PixelOf(icon, arrow.green.x, arrow.green.y)));
    EXPECT_EQ(Alpha(icon, arrow.clear.x, arrow.clear.y), 0);
    DestroyIcon(icon);
  }
  HICON remove = LoadIconW(nullptr, MAKEINTRESOURCEW(399));
  ASSERT_NE(remove, nullptr);
  EXPECT_TRUE(IsRed(PixelOf(remove, 8, 8)));
  EXPECT_EQ(Alpha(remove, 8, 2), 0);
  DestroyIcon(remove);

  // The connection list's strip: magenta where nothing is drawn (the unused image 2, and beside the
  // plug of image 0), the green dot of the current connection in image 3.
  HBITMAP strip = LoadBitmapW(nullptr, MAKEINTRESOURCEW(361));
  EXPECT_TRUE(IsMagenta(PixelOf(strip, 80, 8)));
  EXPECT_TRUE(IsMagenta(PixelOf(strip, 28, 12)));
  EXPECT_TRUE(IsGreen(PixelOf(strip, 96 + 28, 12)));
  DeleteObject(strip);
}

}  // namespace
}  // namespace tarvo::test
