/*
 * Reads string and data resources back through the Win32 resource calls. One table at file scope
 * supplies the entries; one test loads and overrides strings, the other finds data by type and
 * number. Overrides last across calls, so the string test clears them before it ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "windows.h"

namespace {
const char kData[] = "<doc/>";
}

// The XML entry's size leaves out the literal's terminating null, which gives the 6 bytes expected
// below.
TARVO_RESOURCE_TABLE(TARVO_RESOURCE_STRING(2, L"tarvo.brand"), TARVO_RESOURCE_STRING(7, L""),
                     TARVO_RESOURCE_NAMED_TYPE(L"XML", 101, kData, sizeof(kData) - 1),
                     TARVO_RESOURCE_DATA(2, 5, kData, 3))

namespace {

TEST(Resources, StringsOfTheExecutable) {
  wchar_t buffer[32];
  EXPECT_EQ(LoadStringW(nullptr, 2, buffer, 32), 11);
  EXPECT_STREQ(buffer, L"tarvo.brand");
  // Six characters of room hold five plus the null, so the 11-character string is cut to "tarvo"
  // and 5 is returned.
  EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), 2, buffer, 6), 5) << "the executable's own handle";
  EXPECT_STREQ(buffer, L"tarvo");
  const wchar_t* text = nullptr;
  // A size of 0 asks for a pointer to the resource text itself, which need not be null-terminated,
  // hence the explicit length 11.
  EXPECT_EQ(LoadStringW(nullptr, 2, reinterpret_cast<LPWSTR>(&text), 0), 11);
  EXPECT_EQ(std::wstring(text, 11), L"tarvo.brand");
  SetLastError(0);
  EXPECT_EQ(LoadStringW(nullptr, 3, buffer, 32), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(LoadStringW(nullptr, 7, buffer, 32), 0) << "an empty string";

  platform::test::SetStringResource(nullptr, 2, L"?");
  EXPECT_EQ(LoadStringW(nullptr, 2, buffer, 32), 1);
  // A null override hides the table's entry rather than uncovering it; only clearing the overrides
  // brings the 11 characters back.
  platform::test::SetStringResource(nullptr, 2, nullptr);
  EXPECT_EQ(LoadStringW(nullptr, 2, buffer, 32), 0);
  platform::test::ClearStringResources();
  EXPECT_EQ(LoadStringW(nullptr, 2, buffer, 32), 11);
}

TEST(Resources, FindByNamedAndNumberedType) {
  HRSRC xml = FindResourceW(nullptr, MAKEINTRESOURCEW(101), L"xml");
  ASSERT_NE(xml, nullptr) << "type names ignore case";
  EXPECT_EQ(SizeofResource(nullptr, xml), 6u);
  EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(nullptr, xml))), 6), "<doc/>");
  EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(5), RT_BITMAP), nullptr);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(102), L"XML"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(101), L"PNG"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

}  // namespace
