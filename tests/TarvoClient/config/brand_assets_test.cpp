// Brand assets: the logo picture the server's brand variable points at, cached in the configuration
// folder, downloaded from a loopback HTTP server on a miss; the brand module's logo otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrandedClientTestSupport.h"
#include "Core/FileTools.h"
#include "Core/LongPath.h"
#include "Core/StringUtil.h"
#include "HttpTestServers.h"
#include "config/BrandLoader.h"
#include "config/BrandPictureTarget.h"
#include "config/TarvoClientSettings.h"

namespace {

using tarvo::test::BrandedClientTest;

const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF picture";

// A picture holder that takes a file whose bytes start with the JPEG signature and records its calls.
class FakePicture : public IBrandPictureTarget {
 public:
  void DeletePicture() override {
    calls.push_back("delete");
    picture.clear();
  }
  bool LoadFromFile(const std::wstring& path) override {
    calls.push_back("file");
    std::string bytes;
    HANDLE file = OpenFileForRead(path, 0);
    if (file == INVALID_HANDLE_VALUE) return false;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
    CloseHandle(file);
    if (bytes.compare(0, 3, "\xFF\xD8\xFF") != 0) return false;
    picture = "file:" + _W2S(path);
    return true;
  }
  bool AttachBitmapResource(HMODULE module, int id) override {
    calls.push_back("bitmap " + std::to_string(id));
    attachedModule = module;
    if (id == 0) return false;
    picture = "bitmap:" + std::to_string(id);
    return true;
  }
  std::vector<std::string> calls;
  std::string picture;
  HMODULE attachedModule = nullptr;
};

class BrandAssetTest : public BrandedClientTest {
 protected:
  void SetUp() override {
    BrandedClientTest::SetUp();
    WriteFileBytes("www/logo.jpg", kJpeg);
    WriteFileBytes("www/page.html", "<html>not a picture</html>");
    m_server.Start(Posix("www"));
    m_asset = CBrandLoader::GetAssetFile(L"logo_bitmap_url");
  }
  void TearDown() override {
    m_server.Stop();
    BrandedClientTest::TearDown();
  }
  void SetAddress(const std::string& address) { m_brand.Variables().Set(L"logo_bitmap_url", _S2W(address)); }
  void WriteCache(const std::string& bytes) {
    CreateFolderForFile(m_asset);
    HANDLE file = CreateFileLong(m_asset, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }
  tarvo::test::PythonHttpServer m_server;
  std::wstring m_asset;
  FakePicture m_picture;
};

TEST_F(BrandAssetTest, TheAssetFileLiesInTheConfigurationFolder) {
  EXPECT_EQ(m_asset, m_settings->GetConfigFolder() + L"\\~logo_bitmap_url.jpg");
}

TEST_F(BrandAssetTest, ACachedPictureIsUsedWithoutADownload) {
  WriteCache(kJpeg);
  SetAddress("http://127.0.0.1:1/changed.jpg");
  ASSERT_TRUE(m_brand.LoadAsset(L"logo_bitmap_url", m_picture));
  EXPECT_EQ(m_picture.calls, (std::vector<std::string>{"delete", "file"}));
  EXPECT_FALSE(Logged("downloading"));
}

TEST_F(BrandAssetTest, AMissOrAnUnreadableCacheDownloadsTheAddressAgain) {
  WriteCache("stale bytes");
  SetAddress(m_server.Base() + "/logo.jpg");
  ASSERT_TRUE(m_brand.LoadAsset(L"logo_bitmap_url", m_picture));
  EXPECT_EQ(m_picture.calls, (std::vector<std::string>{"delete", "file", "file"}));
  EXPECT_EQ(m_picture.picture, "file:" + _W2S(m_asset));

  // A download that is no picture fails and leaves nothing loaded.
  DeleteFileLong(m_asset);
  SetAddress(m_server.Base() + "/page.html");
  FakePicture other;
  EXPECT_FALSE(m_brand.LoadAsset(L"logo_bitmap_url", other));
  EXPECT_TRUE(other.picture.empty());
}

TEST_F(BrandAssetTest, NoAddressOrAFailedDownloadIsLogged) {
  EXPECT_FALSE(m_brand.LoadAsset(L"logo_bitmap_url", m_picture));
  EXPECT_TRUE(Logged(" VAR asset doesn't exist: logo_bitmap_url"));

  WriteCache("stale bytes");
  SetAddress("http://127.0.0.1:1/logo.jpg?ticket=T-secret");
  EXPECT_FALSE(m_brand.LoadAsset(L"logo_bitmap_url", m_picture));
  EXPECT_TRUE(Logged(" VAR unable to download asset: logo_bitmap_url, from: http://127.0.0.1:1/logo.jpg"));
  EXPECT_FALSE(Logged("T-secret"));
  EXPECT_FALSE(FileExistsLong(m_asset)) << "the unreadable cache is gone";
}

TEST_F(BrandAssetTest, LogoComesFromTheAssetElseFromTheBrandModule) {
  SetAddress(m_server.Base() + "/logo.jpg");
  ASSERT_TRUE(m_brand.LoadLogo(1, m_picture));
  EXPECT_EQ(m_picture.picture, "file:" + _W2S(m_asset));

  // Without featureVAR the variable is not looked at: the brand's logo id, from the brand module; the
  // test brand has none, so the program's own logo is shown (a picture of the program's own resources).
  setenv("TEST_BRAND_VAR", "0", 1);
  FakePicture brandLogo;
  EXPECT_TRUE(m_brand.LoadLogo(1, brandLogo));
  ASSERT_EQ(brandLogo.calls.size(), 2u);
  EXPECT_EQ(brandLogo.calls[0], "delete");
  EXPECT_EQ(brandLogo.calls[1].rfind("bitmap ", 0), 0u);
  EXPECT_NE(brandLogo.calls[1], "bitmap 0");
  EXPECT_EQ(brandLogo.attachedModule, nullptr);
}

}  // namespace
