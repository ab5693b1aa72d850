#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AwkwardText.h"
#include "windows.h"

namespace {

using tarvo::test::AwkwardUtf8;
using tarvo::test::AwkwardWide;

constexpr wchar_t kWideSentinel = 0x5A5A;
constexpr char kByteSentinel = 0x5A;

// Each text through every way of calling: the size query, an exact buffer, a roomy buffer (whose units
// after the result stay as they were), a buffer one short, and the strict flag.
TEST(CodePages, Utf8ToWideGivesTheKnownResultForEveryWayOfCalling) {
  for (const auto& c : AwkwardUtf8()) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const int len = static_cast<int>(c.bytes.size());
    const int expected = static_cast<int>(c.wide.size());
    SetLastError(4321);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.bytes.data(), len, nullptr, 0), expected);

    std::vector<wchar_t> exact(c.wide.size());
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.bytes.data(), len, exact.data(), expected), expected);
    EXPECT_EQ(std::wstring(exact.begin(), exact.end()), c.wide);

    std::vector<wchar_t> roomy(c.bytes.size() + 8, kWideSentinel);
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.bytes.data(), len, roomy.data(), static_cast<int>(roomy.size())),
              expected);
    EXPECT_EQ(std::wstring(roomy.data(), c.wide.size()), c.wide);
    for (size_t i = c.wide.size(); i < roomy.size(); ++i) ASSERT_EQ(roomy[i], kWideSentinel) << i;
    EXPECT_EQ(GetLastError(), 4321u) << "a conversion that succeeds keeps the last error";

    if (expected > 1) {
      EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.bytes.data(), len, exact.data(), expected - 1), 0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
      // The strict flag's refusal comes before the short buffer's.
      EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), len, exact.data(), expected - 1), 0);
      EXPECT_EQ(GetLastError(), c.bad ? static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)
                                      : static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
    SetLastError(0);
    int strict = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), len, roomy.data(),
                                     static_cast<int>(roomy.size()));
    EXPECT_EQ(strict, c.bad ? 0 : expected);
    EXPECT_EQ(GetLastError(), c.bad ? static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION) : 0u);
  }
}

TEST(CodePages, WideToUtf8GivesTheKnownResultForEveryWayOfCalling) {
  for (const auto& c : AwkwardWide()) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const int len = static_cast<int>(c.wide.size());
    const int expected = static_cast<int>(c.bytes.size());
    SetLastError(4321);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.wide.data(), len, nullptr, 0, nullptr, nullptr), expected);

    std::string exact(c.bytes.size(), '\0');
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.wide.data(), len, exact.data(), expected, nullptr, nullptr),
              expected);
    EXPECT_EQ(exact, c.bytes);

    std::string roomy(4 * c.wide.size() + 8, kByteSentinel);
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.wide.data(), len, roomy.data(), static_cast<int>(roomy.size()),
                                  nullptr, nullptr),
              expected);
    EXPECT_EQ(roomy.substr(0, c.bytes.size()), c.bytes);
    EXPECT_EQ(roomy.find_first_not_of(kByteSentinel, c.bytes.size()), std::string::npos);
    EXPECT_EQ(GetLastError(), 4321u);

    if (expected > 1) {
      EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.wide.data(), len, exact.data(), expected - 1, nullptr, nullptr), 0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
      EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.wide.data(), len, exact.data(), expected - 1,
                                    nullptr, nullptr),
                0);
      EXPECT_EQ(GetLastError(), c.bad ? static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)
                                      : static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
    SetLastError(0);
    int strict = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.wide.data(), len, roomy.data(),
                                     static_cast<int>(roomy.size()), nullptr, nullptr);
    EXPECT_EQ(strict, c.bad ? 0 : expected);
    EXPECT_EQ(GetLastError(), c.bad ? static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION) : 0u);
  }
}

TEST(CodePages, TerminatedInputAndRefusedArguments) {
  wchar_t wide[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xC3\xA4", -1, wide, 8), 3);
  EXPECT_EQ(std::wstring(wide, 3), std::wstring(L"a\u00e4") + L'\0') << "the terminator is converted with -1";
  char narrow[8];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a\u00e4", -1, narrow, 8, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(narrow, 4), std::string("a\xC3\xA4", 4));

  struct Refused {
    UINT codePage;
    const char* src;
    int srcLen;
    wchar_t* dst;
    int dstLen;
  } refused[] = {{1252, "a", 1, wide, 8}, {CP_UTF8, nullptr, 1, wide, 8}, {CP_UTF8, "a", 0, wide, 8},
                 {CP_UTF8, "a", -2, wide, 8}, {CP_UTF8, "a", 1, wide, -1}, {CP_UTF8, "a", 1, nullptr, 8}};
  for (const auto& r : refused) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(r.codePage, 0, r.src, r.srcLen, r.dst, r.dstLen), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  BOOL usedDefault = FALSE;
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", 1, narrow, 8, nullptr, &usedDefault), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC3\xA4", 2, wide, 8), 1) << "the ANSI code page is UTF-8";
}

}  // namespace
