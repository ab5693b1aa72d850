// The imaging stand-in with real pictures: the information of PNG and JPEG files (gray, colour, with
// alpha) and of files that are no picture, and conversions to JPEG of an exact size and depth as djpeg
// decodes them; failures leave the destination as it was and nothing beside it. libvips is loaded at
// the first call, not at the program's start.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>

#include "PictureFiles.h"
#include "Sandbox.h"
#include "win_imaging.h"

namespace tarvo::test {
namespace {

// Whether libvips was in the process when its static objects were made, after the loader had loaded
// every library the program is linked with and before any test ran.
const bool g_imagingLibraryLoadedAtStart = dlopen(TARVO_VIPS_LIBRARY, RTLD_LAZY | RTLD_NOLOAD) != nullptr;

class ImagingTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    std::filesystem::create_directories(Posix("Pics"));
    ASSERT_TRUE(MakePng(Posix("Pics/small.png"), 400, 200, "rgb"));
  }
  // The two large pictures: 2000 x 1000, colour and gray.
  void MakeLarge() {
    ASSERT_TRUE(MakePng(Posix("Pics/rgb.png"), 2000, 1000, "rgb"));
    ASSERT_TRUE(MakePng(Posix("Pics/gray.png"), 2000, 1000, "gray"));
  }
  static FILEINFO Info(const std::wstring& path, int& result) {
    FILEINFO info = {};
    info.uStructSize = sizeof info;
    result = L_FileInfo(path.c_str(), &info, sizeof info, 0, nullptr);
    return info;
  }
  static int Convert(const std::wstring& from, const std::wstring& to, int width, int height, int bits,
                     int quality = 100) {
    return L_FileConvert(from.c_str(), to.c_str(), FILE_JFIF, width, height, bits, quality, nullptr, nullptr,
                         nullptr);
  }
  // The names in the folder, one after another.
  std::string Names(const std::string& folder) {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(Posix(folder)))
      names += entry.path().filename().string() + " ";
    return names;
  }
};

// A program that links the imaging kit does not load libvips (and what it needs) at its start; the first
// picture call opens it.
TEST_F(ImagingTest, TheLibraryIsLoadedAtTheFirstCallNotAtTheStart) {
  EXPECT_FALSE(g_imagingLibraryLoadedAtStart);
  int result = 0;
  EXPECT_EQ(Info(L"C:\\Pics\\small.png", result).Width, 400);
  EXPECT_EQ(result, SUCCESS);
  EXPECT_NE(dlopen(TARVO_VIPS_LIBRARY, RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

TEST_F(ImagingTest, InformationGivesFormatSizeDepthAndOrder) {
  MakeLarge();
  ASSERT_TRUE(MakePng(Posix("Pics/alpha.png"), 30, 20, "rgba"));
  ASSERT_TRUE(MakeJpeg(Posix("Pics/gray.jpg"), 64, 32, true));
  ASSERT_TRUE(MakeJpeg(Posix("Pics/rgb.jpg"), 64, 32, false));
  // A name that libvips would read loader options from, were it a plain file name.
  std::filesystem::copy_file(Posix("Pics/small.png"), Posix("Pics/a[shrink=8].png"));
  struct Case {
    const wchar_t* path;
    int format, width, height, bits, order;
  } cases[] = {
      {L"C:\\Pics\\rgb.png", FILE_PNG, 2000, 1000, 24, ORDER_BGR},
      {L"C:\\Pics\\gray.png", FILE_PNG, 2000, 1000, 8, ORDER_GRAY},
      {L"C:\\Pics\\alpha.png", FILE_PNG, 30, 20, 32, ORDER_BGR},
      {L"C:\\Pics\\gray.jpg", FILE_JFIF, 64, 32, 8, ORDER_GRAY},
      {L"C:\\Pics\\rgb.jpg", FILE_JFIF, 64, 32, 24, ORDER_BGR},
      {L"\\\\?\\C:\\Pics\\rgb.jpg", FILE_JFIF, 64, 32, 24, ORDER_BGR},
      {L"C:\\Pics\\a[shrink=8].png", FILE_PNG, 400, 200, 24, ORDER_BGR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases));
    int result = 0;
    const FILEINFO info = Info(c.path, result);
    EXPECT_EQ(result, SUCCESS);
    EXPECT_EQ(info.Format, c.format);
    EXPECT_EQ(info.Width, c.width);
    EXPECT_EQ(info.Height, c.height);
    EXPECT_EQ(info.BitsPerPixel, c.bits);
    EXPECT_EQ(info.Order, c.order);
  }

  // Files that are no picture, and no file.
  WriteFileBytes("Pics\\notes.txt", "just some text\n");
  WriteFileBytes("Pics\\broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not the rest of a PNG");
  int result = 0;
  EXPECT_EQ(Info(L"C:\\Pics\\notes.txt", result).Format, FILE_UNKNOWN);
  EXPECT_EQ(result, SUCCESS);
  Info(L"C:\\Pics\\broken.png", result);
  EXPECT_EQ(result, ERROR_FILE_FORMAT);
  Info(L"C:\\Pics\\none.png", result);
  EXPECT_EQ(result, ERROR_FILENOTFOUND);
  Info(L"C:\\Pics", result);
  EXPECT_EQ(result, ERROR_INV_FILENAME);
  FILEINFO small = {};
  small.uStructSize = 8;
  EXPECT_EQ(L_FileInfo(L"C:\\Pics\\rgb.png", &small, 8, 0, nullptr), ERROR_INV_PARAMETER);
}

TEST_F(ImagingTest, ConversionWritesAJpegOfTheExactSizeAndDepth) {
  MakeLarge();
  ASSERT_TRUE(MakePng(Posix("Pics/alpha.png"), 300, 200, "rgba"));
  ASSERT_TRUE(MakeJpeg(Posix("Pics/gray.jpg"), 1000, 500, true));
  struct Case {
    const wchar_t* source;
    int width, height, bits;
    const char* decoded;
  } cases[] = {
      {L"C:\\Pics\\rgb.png", 800, 400, 24, "rgb 800x400"},
      {L"C:\\Pics\\gray.png", 800, 400, 8, "gray 800x400"},
      {L"C:\\Pics\\small.png", 100, 200, 24, "rgb 100x200"},  // exactly as asked, even out of proportion
      {L"C:\\Pics\\small.png", 100, 50, 8, "gray 100x50"},
      {L"C:\\Pics\\alpha.png", 300, 200, 24, "rgb 300x200"},
      {L"C:\\Pics\\gray.jpg", 600, 300, 8, "gray 600x300"},
      {L"C:\\Pics\\alpha.png", 0, 0, 24, "rgb 300x200"},  // 0: the picture's own size
      {L"\\\\?\\C:\\Pics\\small.png", 8, 4, 8, "gray 8x4"},
  };
  auto openFiles = [] {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
  };
  ASSERT_EQ(Convert(L"C:\\Pics\\small.png", L"C:\\Pics\\first.jpg", 4, 2, 24), SUCCESS);  // the library started
  const size_t filesBefore = openFiles();
  for (const Case& c : cases) {
    std::filesystem::remove(Posix("Out/out.jpg"));
    std::filesystem::create_directories(Posix("Out"));
    EXPECT_EQ(Convert(c.source, L"C:\\Out\\out.jpg", c.width, c.height, c.bits), SUCCESS) << c.decoded;
    EXPECT_EQ(DecodedJpeg(Posix("Out/out.jpg")), c.decoded);
    EXPECT_EQ(Names("Out"), "out.jpg ") << "nothing left beside the JPEG";
  }
  EXPECT_EQ(openFiles(), filesBefore) << "every file the conversions opened is closed";
  // Transparent pixels land on white, not black.
  ASSERT_EQ(Convert(L"C:\\Pics\\alpha.png", L"C:\\Out\\out.jpg", 300, 200, 24), SUCCESS);
  const std::string pixels = CommandOutput("djpeg -pnm '" + Posix("Out/out.jpg") + "' | tail -c 3 | od -An -tu1");
  int r = 0, g = 0, b = 0;
  ASSERT_EQ(std::sscanf(pixels.c_str(), "%d %d %d", &r, &g, &b), 3) << pixels;
  EXPECT_GT(r, 220);  // the last pixel: 255 at alpha 200 over white
  EXPECT_GT(b, 150);  // 128 at alpha 200 over white: 156
  // The kit's factor: 2 is the best quality and 255 the smallest file.
  ASSERT_EQ(Convert(L"C:\\Pics\\small.png", L"C:\\Out\\best.jpg", 400, 200, 24, 2), SUCCESS);
  ASSERT_EQ(Convert(L"C:\\Pics\\small.png", L"C:\\Out\\small.jpg", 400, 200, 24, 255), SUCCESS);
  EXPECT_GT(std::filesystem::file_size(Posix("Out/best.jpg")), 2 * std::filesystem::file_size(Posix("Out/small.jpg")));
}

// A Windows bitmap of width x height, 24 bits, bottom-up, every pixel of the colour (blue, green, red).
std::string Bitmap(int32_t width, int32_t height, const std::string& bgr) {
  const int32_t rowBytes = (width * 3 + 3) / 4 * 4;
  const int64_t pixelBytes = static_cast<int64_t>(rowBytes) * height;
  auto le = [](int64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
  };
  std::string file = "BM" + le(54 + pixelBytes, 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(width, 4) + le(height, 4) +
                     le(1, 2) + le(24, 2) + le(0, 4) + le(pixelBytes, 4) + le(2835, 4) + le(2835, 4) + le(0, 4) + le(0, 4);
  if (pixelBytes > (1 << 24)) return file;  // a header that promises more than the file holds
  std::string row;
  for (int32_t x = 0; x < width; ++x) row += bgr;
  row.resize(static_cast<size_t>(rowBytes), '\0');
  for (int32_t y = 0; y < height; ++y) file += row;
  return file;
}

// Windows bitmaps, which libvips reads only through an outside toolkit that stays blocked, are read by
// their content (whatever their name), scaled and written as JPEG like any other picture; one whose
// header promises a huge picture is refused before anything is decoded.
TEST_F(ImagingTest, WindowsBitmapsAreReadByTheirContentWithinABound) {
  WriteFileBytes("Pics\\red.bmp", Bitmap(300, 150, std::string("\x20\x20\xe0", 3)));
  WriteFileBytes("Pics\\named.dat", Bitmap(3, 2, std::string("\0\0\0", 3)));
  WriteFileBytes("Pics\\huge.bmp", Bitmap(12000, 6000, std::string("\0\0\0", 3)));
  int result = 0;
  const FILEINFO red = Info(L"C:\\Pics\\red.bmp", result);
  EXPECT_EQ(result, SUCCESS);
  EXPECT_EQ(red.Format, FILE_BMP);
  EXPECT_EQ(red.Width, 300);
  EXPECT_EQ(red.Height, 150);
  EXPECT_EQ(red.BitsPerPixel, 24);
  EXPECT_EQ(red.Order, ORDER_BGR);
  EXPECT_EQ(Info(L"C:\\Pics\\named.dat", result).Format, FILE_BMP);

  std::filesystem::create_directories(Posix("Out"));
  ASSERT_EQ(Convert(L"C:\\Pics\\red.bmp", L"C:\\Out\\red.jpg", 100, 50, 24), SUCCESS);
  EXPECT_EQ(DecodedJpeg(Posix("Out/red.jpg")), "rgb 100x50");
  const std::string pixel = CommandOutput("djpeg -pnm '" + Posix("Out/red.jpg") + "' | tail -c 3 | od -An -tu1");
  int r = 0, g = 0, b = 0;
  ASSERT_EQ(std::sscanf(pixel.c_str(), "%d %d %d", &r, &g, &b), 3) << pixel;
  EXPECT_GT(r, 200);
  EXPECT_LT(g, 60);
  EXPECT_LT(b, 60);
  ASSERT_EQ(Convert(L"C:\\Pics\\red.bmp", L"C:\\Out\\gray.jpg", 30, 15, 8), SUCCESS);
  EXPECT_EQ(DecodedJpeg(Posix("Out/gray.jpg")), "gray 30x15");

  Info(L"C:\\Pics\\huge.bmp", result);
  EXPECT_EQ(result, ERROR_NO_MEMORY);
  EXPECT_EQ(Convert(L"C:\\Pics\\huge.bmp", L"C:\\Out\\huge.jpg", 100, 100, 24), ERROR_NO_MEMORY);
  EXPECT_FALSE(std::filesystem::exists(Posix("Out/huge.jpg")));
}

TEST_F(ImagingTest, AFailedConversionLeavesTheDestinationAsItWas) {
  std::filesystem::create_directories(Posix("Out"));
  WriteFileBytes("Out\\keep.jpg", "earlier");
  WriteFileBytes("Pics\\notes.txt", "just some text\n");
  struct Case {
    const wchar_t* source;
    const wchar_t* destination;
    int format, width, bits, quality;
    int result;
  } cases[] = {
      {L"C:\\Pics\\notes.txt", L"C:\\Out\\keep.jpg", FILE_JFIF, 10, 24, 100, ERROR_FILE_FORMAT},
      {L"C:\\Pics\\none.png", L"C:\\Out\\keep.jpg", FILE_JFIF, 10, 24, 100, ERROR_FILENOTFOUND},
      {L"C:\\Pics\\small.png", L"C:\\Out\\keep.jpg", FILE_PNG, 10, 24, 100, ERROR_INV_PARAMETER},
      {L"C:\\Pics\\small.png", L"C:\\Out\\keep.jpg", FILE_JFIF, 10, 16, 100, ERROR_INV_PARAMETER},
      {L"C:\\Pics\\small.png", L"C:\\Out\\keep.jpg", FILE_JFIF, -1, 24, 100, ERROR_INV_PARAMETER},
      {L"C:\\Pics\\small.png", L"C:\\Out\\keep.jpg", FILE_JFIF, 10, 24, 1, ERROR_INV_PARAMETER},
      {L"C:\\Pics\\small.png", L"C:\\Missing\\out.jpg", FILE_JFIF, 10, 24, 100, ERROR_FILE_WRITE},
      // A folder on the way that is a link (to this very folder here) is not written through.
      {L"C:\\Pics\\small.png", L"C:\\Linked\\out.jpg", FILE_JFIF, 10, 24, 100, ERROR_FILE_WRITE},
  };
  std::filesystem::create_directory_symlink(Posix("Out"), Posix("Linked"));
  for (const Case& c : cases) {
    EXPECT_EQ(L_FileConvert(c.source, c.destination, c.format, c.width, 5, c.bits, c.quality, nullptr, nullptr,
                            nullptr),
              c.result)
        << c.result;
    EXPECT_EQ(ReadFileBytes("Out\\keep.jpg"), "earlier");
    EXPECT_EQ(Names("Out"), "keep.jpg ");
  }
  // A successful one replaces it whole.
  ASSERT_EQ(Convert(L"C:\\Pics\\small.png", L"C:\\Out\\keep.jpg", 10, 5, 24), SUCCESS);
  EXPECT_EQ(DecodedJpeg(Posix("Out/keep.jpg")), "rgb 10x5");
  EXPECT_EQ(Names("Out"), "keep.jpg ");
}

}  // namespace
}  // namespace tarvo::test
