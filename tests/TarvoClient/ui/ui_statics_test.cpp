// The interface's process-wide values and small functions: the configuration-folder keep list, the
// shutdown signal's order, the upper-case copy, and the picture holder the brand's logo goes into.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Core/Shutdown.h"
#include "UiTestSupport.h"
#include "ui/BrandPicture.h"
#include "ui/UIStatics.h"
#include "win_sync.h"

namespace tarvo::test {
namespace {

using UiStaticsTest = UiTest;

TEST_F(UiStaticsTest, TheKeepListIgnoresCase) {
  for (const wchar_t* name : {L"tarvoclient.cfg", L"TARVOCLIENT.CFG", L"TarvoShares.cfg", L"tarvobackup.CFG.xml",
                              L"TarvoClient.Log"})
    EXPECT_TRUE(IsKeptConfigFile(name)) << std::string(name, name + wcslen(name));
  for (const wchar_t* name : {L"tarvoclient.cfg.bak", L"other.cfg", L".", L"..", L""})
    EXPECT_FALSE(IsKeptConfigFile(name)) << std::string(name, name + wcslen(name));
}

TEST_F(UiStaticsTest, AWorkerWokenByTheShutdownEventFindsTheFlagSet) {
  ResetShutdownForTests();
  std::atomic<int> seen{-1};
  std::thread worker([&] {
    WaitForSingleObject(g_ShutdownEvent, 30000);
    seen = g_ShuttingDown.load() ? 1 : 0;
  });
  SignalShutdown();
  worker.join();
  EXPECT_EQ(seen.load(), 1);
  ResetShutdownForTests();
}

TEST_F(UiStaticsTest, UpperCaseCopyLeavesTheOriginal) {
  // Letters beyond ASCII follow the C run time's locale, as there; these do not depend on it.
  std::wstring text = L"TarvoClient 1.cfg";
  EXPECT_EQ(ToUpperCopy(text), L"TARVOCLIENT 1.CFG");
  EXPECT_EQ(text, L"TarvoClient 1.cfg");
}

TEST_F(UiStaticsTest, ThePictureHolderTakesBitmapResourcesAndPictureFiles) {
  // A 1 x 1 DIB as bitmap resources carry it: no file header.
  static const unsigned char dib[] = {40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x20, 0x30, 0};
  static const platform::ResourceEntry entry = TARVO_RESOURCE_DATA(2, 7001, dib, sizeof dib);
  platform::RegisterResources(&entry, &entry, 1);
  CBrandPicture picture;
  ASSERT_TRUE(picture.AttachBitmapResource(nullptr, 7001));
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, picture.GetBitmap());
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0x30, 0x20, 0x10));
  DeleteDC(dc);
  EXPECT_FALSE(picture.AttachBitmapResource(nullptr, 7002));
  EXPECT_EQ(picture.GetBitmap(), nullptr);
  EXPECT_FALSE(picture.LoadFromFile(Win(L"missing.jpg")));
  platform::UnregisterResources(&entry);
}

}  // namespace
}  // namespace tarvo::test
