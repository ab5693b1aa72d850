// Version resources read from a file's bytes: the FileVersion text by the translation's string table,
// whatever precedes the block in the file; files without one give 1813, missing files 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "win_error.h"
#include "win_version.h"

namespace {

// Puts version blocks into files, whole, cut short or amid other bytes, and reads the version text
// back through the Windows version calls. The helper asks for the block's size, loads the block,
// and builds the string's path from the language and code page in the translation entry. A size of
// zero ends it early with the last error, which the test compares along with the text.
class VersionInfo : public tarvo::test::SandboxTest {
 protected:
  // The FileVersion text as the agent reads it: through the first translation entry.
  std::wstring FileVersionOf(const std::wstring& file, DWORD& error) {
    error = 0;
    // Starts at 1 so that the check for 0 proves the call wrote it.
    DWORD handle = 1;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    if (!size) {
      error = GetLastError();
      return L"";
    }
    std::vector<unsigned char> block(size);
    EXPECT_FALSE(GetFileVersionInfoW(file.c_str(), 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
    void* value = nullptr;
    UINT length = 0;
    EXPECT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
    EXPECT_EQ(length, 52u) << "the fixed file information";
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4) return L"?";
    auto words = static_cast<const unsigned char*>(value);
    wchar_t path[64];
    // Each half is a little-endian 16-bit word: the bytes 07 04 e4 04 give 0407 and 04e4, so the
    // path asks for table 040704e4.
    swprintf(path, 64, L"\\StringFileInfo\\%04x%04x\\FileVersion", words[0] | (words[1] << 8),
             words[2] | (words[3] << 8));
    if (!VerQueryValueW(block.data(), path, &value, &length)) return L"?";
    EXPECT_EQ(length, std::wstring(static_cast<const wchar_t*>(value)).size());
    EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\ProductName", &value, &length));
    // The value points into block, so the text is copied into the returned string before block is
    // destroyed.
    return static_cast<const wchar_t*>(value);
  }
};

TEST_F(VersionInfo, FileVersionFoundInTheFilesBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring version;
    DWORD error;
  };
  // The literal is split because \x7f would otherwise take the E as a further hex digit. The
  // explicit length keeps the embedded nulls, and the 1009 bytes in all put a following block at
  // an odd offset.
  std::string junk = "\x7f" "ELF" + std::string(1001, 'x') + std::string("V\0S\0", 4);
  const Case cases[] = {
      {"plain", platform::test::VersionResourceBytes(L"4.3.0.55"), L"4.3.0.55", 0},
      {"after other bytes", junk + platform::test::VersionResourceBytes(L"4, 3, 0, 55"), L"4, 3, 0, 55", 0},
      {"other language", platform::test::VersionResourceBytes(L"1.2", 0x0407, 0x04e4) + junk, L"1.2", 0},
      {"beyond the basic plane", platform::test::VersionResourceBytes(L"7.\U0001F600"), L"7.\U0001F600", 0},
      {"no version", junk, L"", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"cut short", platform::test::VersionResourceBytes(L"4.3.0.55").substr(0, 60), L"", ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes("m\\f.dll", c.bytes);
    DWORD error = 0;
    EXPECT_EQ(FileVersionOf(Win(L"m\\f.dll"), error), c.version);
    EXPECT_EQ(error, c.error);
  }
  DWORD error = 0;
  EXPECT_EQ(FileVersionOf(Win(L"m\\missing.dll"), error), L"");
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
