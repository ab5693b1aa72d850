#include <gtest/gtest.h>

#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XmlWriter.h"

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

TEST(CUtf8StreamMem, CollectsUtf8BytesWithBareLineFeeds) {
  CUtf8StreamMem stream;
  EXPECT_TRUE(stream.Open(L"ignored", L"w+"));
  stream << std::wstring(L"\u00e4");
  EXPECT_EQ(stream.GetText(), "\xC3\xA4");
  stream << "a" << "\n" << "b";
  stream.Close();
  EXPECT_EQ(stream.GetText(), "\xC3\xA4" "a\nb");
}

TEST(CXmlWriter, WritesTheLayoutByteForByte) {
  CUtf8StreamMem stream;
  {
    CXmlWriter xml(stream, false, false);
    xml.StartElement(L"request", true);
    xml.StartElement(std::string("parameters"), true);
    xml.StartElement(L"a", true);
    xml.WriteText(L"1");
    xml.EndElement();
    xml.EndElement();
    xml.EndElement();
  }
  EXPECT_EQ(stream.GetText(), std::string(kDeclaration) + "<request><parameters><a>1</a>\n</parameters>\n</request>\n");
}

TEST(CXmlWriter, WritesAttributesBetweenStartAndClose) {
  CUtf8StreamMem stream;
  CXmlWriter xml(stream, true, false);
  xml.StartElement(L"e", false);
  xml.WriteAttribute(L"n", static_cast<int64_t>(-5));
  xml.WriteAttribute(std::string("s"), std::string("x<y&z"));
  xml.WriteAttribute(L"w", L"\u00e4");
  xml.CloseStartTag();
  xml.EndElement();
  EXPECT_EQ(stream.GetText(), "<e n=\"-5\" s=\"x&lt;y&amp;z\" w=\"\xC3\xA4\"></e>\n");
}

TEST(CXmlWriter, AttributeDoubleQuoteIsEscapedEitherWay) {
  struct Case {
    bool escape;
    const char* expected;
  };
  const Case cases[] = {
      {true, "<e v=\"a%22;b&amp;c\">"},
      // Without the escape flag the quote is written as an entity so the document stays well-formed.
      {false, "<e v=\"a&quot;b&amp;c\">"},
  };
  for (const Case& c : cases) {
    CUtf8StreamMem stream;
    CXmlWriter xml(stream, true, c.escape);
    xml.StartElement(L"e", false);
    xml.WriteAttribute(L"v", L"a\"b&c");
    xml.CloseStartTag();
    EXPECT_EQ(stream.GetText(), c.expected) << c.escape;
  }
}

TEST(CXmlWriter, EscapeFlagAppliesToNamesAndText) {
  CUtf8StreamMem stream;
  CXmlWriter xml(stream, true, true);
  xml.StartElement(std::string("a%b"), true);
  xml.WriteText(std::string("50%"));
  xml.WriteText(L"\x01");
  xml.WriteText(static_cast<const wchar_t*>(nullptr));
  xml.EndElement();
  EXPECT_EQ(stream.GetText(), "<a%25;b>50%25;%1;</a%25;b>\n");
}

TEST(CXmlWriter, TextIsNotXmlEscaped) {
  CUtf8StreamMem stream;
  CXmlWriter xml(stream, true, true);
  xml.WriteText(L"<b>&");
  xml.WriteText(XmlEscape(std::wstring(L"<b>&")));
  EXPECT_EQ(stream.GetText(), "<b>&&lt;b&gt;&amp;");
}

TEST(CXmlWriter, WriteXmlDropsALeadingDeclaration) {
  const std::pair<const char*, const char*> cases[] = {
      {"<?xml version=\"1.0\"?><r/>", "<r/>"},
      {"<r/>", "<r/>"},
      {"ab", ""},
      {"<?pi no element", ""},
      {"plain text", "plain text"},
  };
  for (const auto& [fragment, expected] : cases) {
    CUtf8StreamMem stream;
    CXmlWriter xml(stream, true, true);
    xml.WriteXml(fragment);
    EXPECT_EQ(stream.GetText(), expected) << fragment;
  }
}

TEST(CXmlWriter, EndElementWithoutAnOpenElementWritesNothing) {
  CUtf8StreamMem stream;
  CXmlWriter xml(stream, true, false);
  xml.EndElement();
  EXPECT_EQ(stream.GetText(), "");
}

}  // namespace
