// Localised messages: section and key lookups with "%name%" parameters.
#include <gtest/gtest.h>

#include "StringTableTestSupport.h"
#include "config/LanguageFiles.h"
#include "config/LocalizedMessage.h"
#include "config/StringTable.h"

namespace tarvo::test {
namespace {

class LocalizedMessageTest : public StringTableTest {
 protected:
  void SetUp() override {
    StringTableTest::SetUp();
    SetUIString(L"s.k", L"Hello %name%");
  }
};

TEST_F(LocalizedMessageTest, SectionLookupFillsParameters) {
  CLocalizedMessage message(L"s");
  EXPECT_EQ(message.GetText(L"k"), L"Hello %name%");
  message.SetParam(L"name", L"X");
  EXPECT_EQ(message.GetText(L"k"), L"Hello X");
  EXPECT_EQ(message.GetText(std::string("k")), L"Hello X");
  EXPECT_EQ(message.GetText(L"j"), L"j");
  message.SetParam(std::string("name"), int64_t{-12345678901});
  EXPECT_EQ(message.GetText(L"k"), L"Hello -12345678901");
  message.SetParams({{L"name", L"<a&b>"}});
  EXPECT_EQ(message.GetTextXmlEscaped(L"k"), L"Hello &lt;a&amp;b&gt;");
}

TEST_F(LocalizedMessageTest, EmptySectionUsesTheKeyItself) {
  CLocalizedMessage message;
  message.SetParam(L"name", L"Y");
  EXPECT_EQ(message.GetText(L"s.k"), L"Hello Y");
  EXPECT_EQ(message.GetText(L"no.such.key"), L"");
  CLocalizedMessage connect(L"error.connect");
  EXPECT_EQ(connect.GetText(L"disabled"), GetUIString(L"error.connect.disabled", L""));
}

}  // namespace
}  // namespace tarvo::test
