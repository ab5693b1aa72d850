// Last error, message texts and code-page conversions.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "ErrorsInternal.h"
#include "windows.h"

namespace {

// Joining the worker before the last check matters: its SetLastError(2) has surely run by then, so
// the 5 read back shows that the two threads keep separate codes. A new thread starts at 0, not at
// its parent's 5.
TEST(LastError, IsPerThread) {
  SetLastError(5);
  std::thread([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(2);
  }).join();
  EXPECT_EQ(GetLastError(), 5u);
}

TEST(FormatMessage, EnglishTextsWithTheirLineEnd) {
  struct Case {
    DWORD code;
    const wchar_t* text;
  } cases[] = {
      {2, L"The system cannot find the file specified.\r\n"},
      {5, L"Access is denied.\r\n"},
      {183, L"Cannot create a file when that file already exists.\r\n"},
      {234, L"More data is available.\r\n"},
  };
  for (const auto& c : cases) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of this pointer,
    // hence the cast. The call allocates the text and the caller owns it until LocalFree.
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                             nullptr, c.code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    ASSERT_GT(n, 0u) << c.code;
    EXPECT_EQ(std::wstring(text, n), c.text);
    LocalFree(text);
  }
  wchar_t* text = nullptr;
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 987654, 0,
                           reinterpret_cast<LPWSTR>(&text), 0, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(ErrnoMap, TableOfCodes) {
  struct Case {
    int err;
    DWORD code;
  } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {EISDIR, 5}, {EEXIST, 183}, {EXDEV, 17},
               {ENOTEMPTY, 145}, {ENOSPC, 112}, {EDQUOT, 1295}, {ENAMETOOLONG, 206}, {EINVAL, 87},
               {ENOMEM, 8}, {EMFILE, 4}, {EROFS, 19}, {EIO, 1117}, {EBADF, 6}, {ETIMEDOUT, 1460}};
  for (const auto& c : cases) EXPECT_EQ(platform::ErrorFromErrno(c.err), c.code) << c.err;
  // The path makes ENOENT more exact. Without it the table gives 2; here the parent folder itself
  // is missing, so the answer is 3.
  std::string missingParent = "/nonexistent-folder-xyz/file";
  EXPECT_EQ(platform::ErrorFromErrno(ENOENT, &missingParent), ERROR_PATH_NOT_FOUND);
}

TEST(CodePages, InvalidUtf8BecomesReplacementAndTheLastErrorStays) {
  SetLastError(1234);
  // 0xC3 opens a two-byte sequence, but "(" (0x28) is no continuation byte. The lone lead becomes
  // one U+FFFD and "(" is kept, so two bytes give two units.
  const char bad[] = "\xC3(";
  wchar_t out[8];
  int n = MultiByteToWideChar(CP_UTF8, 0, bad, 2, out, 8);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(out[0], 0xFFFD);
  EXPECT_EQ(out[1], L'(');
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, 2, out, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);

  // 0xD800 is the first half of a pair and "x" cannot complete it, so it becomes U+FFFD, which is
  // EF BF BD in UTF-8.
  const wchar_t lone[] = {0xD800, L'x', 0};
  char narrow[16];
  n = WideCharToMultiByte(CP_UTF8, 0, lone, 2, narrow, 16, nullptr, nullptr);
  EXPECT_EQ(std::string(narrow, n), "\xEF\xBF\xBDx");
  const wchar_t pair[] = {0xD83D, 0xDE00};  // one character given as UTF-16 units
  // The two units join before encoding: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in
  // UTF-8. Encoding each half alone would give two replacements.
  n = WideCharToMultiByte(CP_UTF8, 0, pair, 2, narrow, 16, nullptr, nullptr);
  EXPECT_EQ(std::string(narrow, n), "\xF0\x9F\x98\x80");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4) << "the terminator counts with -1";
}

// The result is 1, 2 or 3 for less, equal or greater, so 0 is left to mean failure. Without
// folding, "N" (0x4E) sorts before "n" (0x6E); a text that is a prefix of the other is less.
TEST(Strings, CompareStringOrdinalOrdersByCodePointAndFoldsCaseOnlyWhenAsked) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    BOOL ignoreCase;
    int expected;
  } cases[] = {
      {L"NTFS", L"ntfs", TRUE, CSTR_EQUAL},       {L"NTFS", L"ntfs", FALSE, CSTR_LESS_THAN},
      {L"\u00e9t\u00e9", L"\u00c9T\u00c9", TRUE, CSTR_EQUAL}, {L"abc", L"abcd", TRUE, CSTR_LESS_THAN},
      {L"b", L"A", TRUE, CSTR_GREATER_THAN},      {L"", L"", FALSE, CSTR_EQUAL},
      {L"\U0001F600", L"z", FALSE, CSTR_GREATER_THAN},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareStringOrdinal(c.a, -1, c.b, -1, c.ignoreCase), c.expected) << c.a;
  EXPECT_EQ(CompareStringOrdinal(L"abX", 2, L"abY", 2, FALSE), CSTR_EQUAL) << "counts limit the texts";
  // Cleared first, so the code checked below can only come from the failing call.
  SetLastError(0);
  EXPECT_EQ(CompareStringOrdinal(nullptr, -1, L"a", -1, FALSE), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
