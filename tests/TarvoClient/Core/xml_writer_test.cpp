/*
 * Compares the exact UTF-8 bytes an XML writer puts into an in-memory stream with hand-written
 * literals, with the string helpers' results and with what a parser reads back. The writer's
 * second constructor argument leaves out the declaration when true; the third turns on escapes
 * made of a percent sign, the hex code and a semicolon. An element with attributes is started with
 * false, takes its attributes, and needs CloseStartTag before its text and EndElement. Many cases
 * write a single piece with no element around it, so the expected bytes hold that piece alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"

namespace {

// Expected at the very start of the stream when the writer's second constructor argument is false;
// its line feed belongs to it.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

TEST(CUtf8StreamMem, CollectsUtf8BytesWithBareLineFeeds) {
  CUtf8StreamMem stream;
  EXPECT_TRUE(stream.Open(L"ignored", L"w+"));
  stream << std::wstring(L"\u00e4");
  // The text can be read while the stream is still open, and one wide character U+00E4 has become
  // two bytes.
  EXPECT_EQ(stream.GetText(), "\xC3\xA4");
  stream << "a" << "\n" << "b";
  stream.Close();
  // The literal is split because the letter a is a hex digit and would otherwise be taken into the
  // escape before it.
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
  // A line feed follows each end tag but no start tag, so text stays directly between its tags
  // while closing parents each begin a new line.
  EXPECT_EQ(stream.GetText(), std::string(kDeclaration) + "<request><parameters><a>1</a>\n</parameters>\n</request>\n");
}

TEST(CXmlWriter, WritesAttributesBetweenStartAndClose) {
  CUtf8StreamMem stream;
  CXmlWriter xml(stream, true, false);
  // False leaves the tag without its closing bracket, so that attributes can still be added;
  // CloseStartTag writes the bracket.
  xml.StartElement(L"e", false);
  xml.WriteAttribute(L"n", static_cast<int64_t>(-5));
  xml.WriteAttribute(std::string("s"), std::string("x<y&z"));
  xml.WriteAttribute(L"w", L"\u00e4");
  xml.CloseStartTag();
  xml.EndElement();
  // An element without content still gets a separate end tag, not the short self-closing form.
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
  // The ampersand becomes an entity in both modes; only the quote differs, as 0x22 gives %22; with
  // the flag. The element is never ended, so the expected text stops after the start tag.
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
  // The escape carries the hex code without leading zeros, so 0x01 gives %1; and not %01;.
  xml.WriteText(L"\x01");
  // A null wide pointer adds nothing: in the expected bytes the end tag follows %1; directly.
  xml.WriteText(static_cast<const wchar_t*>(nullptr));
  xml.EndElement();
  EXPECT_EQ(stream.GetText(), "<a%25;b>50%25;%1;</a%25;b>\n");
}

// The bytes of each form, without and with the escape flag: markup and quotes in attribute values,
// the escape set (a character above U+FFFF as two escapes), text the UTF-8 form cannot carry, and a NUL
// inside a piece, which ends that piece only.
TEST(CXmlWriter, WritesEachPieceByteForByte) {
  struct Case {
    const char* what;
    // A lambda without captures converts to this plain function pointer, so each row can be
    // replayed on a fresh writer for both modes.
    void (*write)(CXmlWriter&);
    std::string plain;
    std::string escaped;
  };
  // Escapes use UTF-16 units: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and
  // whose lower ten bits 0x200 give DE00. Malformed narrow text passes through unchanged without
  // the flag, but with it each bad sequence becomes U+FFFD, the bytes EF BF BD. A lone surrogate
  // in wide text becomes U+FFFD in both modes.
  const Case cases[] = {
      {"attribute value with markup, quotes, white space and the escape set",
       [](CXmlWriter& x) { x.WriteAttribute(L"k", L"<a href=\"x\">'&'</a> 5% \u00e9\t\x01\r\n"); },
       " k=\"&lt;a href=&quot;x&quot;&gt;'&amp;'&lt;/a&gt; 5% \xC3\xA9&#9;\x01&#13;&#10;\"",
       " k=\"&lt;a href=%22;x%22;&gt;'&amp;'&lt;/a&gt; 5%25; \xC3\xA9&#9;%1;&#13;&#10;\""},
      {"attribute value with a line break and nothing else to escape",
       [](CXmlWriter& x) { x.WriteAttribute(std::string("k"), std::string("a\nb")); }, " k=\"a&#10;b\"",
       " k=\"a&#10;b\""},
      {"narrow attribute with a quote", [](CXmlWriter& x) { x.WriteAttribute(std::string("q%"), std::string("\"")); },
       " q%=\"&quot;\"", " q%25;=\"%22;\""},
      {"number attribute", [](CXmlWriter& x) { x.WriteAttribute(L"n%", INT64_MIN); },
       " n%=\"-9223372036854775808\"", " n%25;=\"-9223372036854775808\""},
      {"nested names, escaped in both tags",
       [](CXmlWriter& x) {
         x.StartElement(L"a%\u00e4", true);
         x.StartElement(std::string("b\"c"), true);
         x.EndElement();
         x.EndElement();
       },
       "<a%\xC3\xA4><b\"c></b\"c>\n</a%\xC3\xA4>\n", "<a%25;\xC3\xA4><b%22;c></b%22;c>\n</a%25;\xC3\xA4>\n"},
      {"character above U+FFFF", [](CXmlWriter& x) { x.WriteText(L"a\U0001F600b"); },
       "a\xF0\x9F\x98\x80" "b", "a%D83D;%DE00;b"},
      {"escapes before a character above U+FFFF", [](CXmlWriter& x) { x.WriteText(L"5%\x01 \U0001F600%"); },
       "5%\x01 \xF0\x9F\x98\x80%", "5%25;%1; %D83D;%DE00;%25;"},
      {"narrow text with escapes and a character above U+FFFF",
       [](CXmlWriter& x) { x.WriteText(std::string("\"\xC3\xA4\xF0\x9F\x98\x80%")); },
       "\"\xC3\xA4\xF0\x9F\x98\x80%", "%22;\xC3\xA4%D83D;%DE00;%25;"},
      {"surrogate pair as two units", [](CXmlWriter& x) { x.WriteText(std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}); },
       "\xF0\x9F\x98\x80", "%D83D;%DE00;"},
      {"lone surrogate and a unit beyond U+10FFFF",
       [](CXmlWriter& x) { x.WriteText(std::wstring{L'x', wchar_t(0xD800), L'y', wchar_t(0x110000)}); },
       "x\xEF\xBF\xBDy\xEF\xBF\xBD", "x\xEF\xBF\xBDy\xEF\xBF\xBD"},
      {"byte-order mark, non-characters and U+D7FF",
       [](CXmlWriter& x) { x.WriteText(L"\uFEFF\uFFFE\uFFFF\uD7FF\uE000\uFFFD"); },
       "\xEF\xBB\xBF\xEF\xBF\xBE\xEF\xBF\xBF\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD",
       "%FEFF;%FFFE;%FFFF;%D7FF;\xEE\x80\x80\xEF\xBF\xBD"},
      {"narrow text that is not UTF-8", [](CXmlWriter& x) { x.WriteText(std::string("a\xFF" "b\xC3")); },
       "a\xFF" "b\xC3", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"NUL inside pieces",
       [](CXmlWriter& x) {
         // The explicit lengths keep the NUL and the letter after it inside the string; built from
         // the bare literal, the string would already end at the NUL and the case would test
         // nothing.
         x.StartElement(std::string("e\0f", 3), false);
         x.WriteAttribute(std::wstring(L"n\0m", 3), std::wstring(L"v\0w", 3));
         x.WriteAttribute(std::string("o"), std::string("%\0w", 3));
         x.CloseStartTag();
         x.WriteText(std::wstring(L"ab\0cd", 5));
         x.WriteText(std::string("%\0d", 3));
         x.EndElement();
       },
       "<e n=\"v\" o=\"%\">ab%</e>\n", "<e n=\"v\" o=\"%25;\">ab%25;</e>\n"},
      {"empty pieces",
       [](CXmlWriter& x) {
         // An empty name or value is not rejected: the brackets, equals sign and quotes around it
         // are still written.
         x.StartElement(std::wstring(), false);
         x.WriteAttribute(std::wstring(), std::wstring());
         x.CloseStartTag();
         x.WriteText(L"");
         x.WriteText(std::string());
         x.EndElement();
       },
       "< =\"\"></>\n", "< =\"\"></>\n"},
  };
  for (const Case& c : cases) {
    for (bool escape : {false, true}) {
      CUtf8StreamMem stream;
      CXmlWriter xml(stream, true, escape);
      c.write(xml);
      EXPECT_EQ(stream.GetText(), escape ? c.escaped : c.plain) << c.what << (escape ? " (escape flag)" : "");
    }
  }
}

// With the escape flag, text and attribute values give what the general conversions give (UTF-8 read
// as wide text, escaped, written back), whichever way the writer takes for them: overlong and cut
// sequences, encoded surrogates, the escape set inside and outside ASCII, markup and quotes.
TEST(CXmlWriter, EscapedPiecesEqualTheGeneralConversions) {
  // Several entries sit on the edges of the encoding: C2 80 and DF BF are the first and last
  // two-byte forms, E0 A0 80 the first three-byte form, and ED 9F BF the last character before the
  // surrogates.
  const std::string texts[] = {
      "plain ascii",        "50% \"off\"\x01\x1F\t\r\n",      "R\xC3\xA9sum\xC3\xA9 \xE5\x86\x99\xE7\x9C\x9F",
      "\xC0\xAF overlong",  "\xE0\x80\xAF overlong",           "\xED\x9F\xBF is U+D7FF",
      "\xED\xA0\x80 surrogate", "\xEF\xBB\xBF\xEF\xBF\xBE\xEF\xBF\xBF", "cut \xE5\x86",
      "\xF0\x9F\x98\x80 emoji %", "<a & \"b\"> \xC3\xA4 %",      "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD",
  };
  for (const std::string& text : texts) {
    // Text gets the percent escapes alone, so markup in it stays as it is.
    const std::string expected = _W2S(EscapeSpecialChars(_S2W(text)));
    // In a value a tab or line break goes as its character reference, which a reader keeps.
    const std::string value = _W2S(ReplaceAll(
        ReplaceAll(ReplaceAll(EscapeSpecialChars(_S2W(XmlEscape(text))), L"\t", L"&#9;"), L"\r", L"&#13;"), L"\n",
        L"&#10;"));
    const std::wstring wide = _S2W(text);
    CUtf8StreamMem narrowText, wideText, narrowValue, wideValue;
    // Each writer is a temporary used for one call, and each has its own stream, so no state
    // carries over between the four forms.
    CXmlWriter(narrowText, true, true).WriteText(text);
    CXmlWriter(wideText, true, true).WriteText(wide);
    CXmlWriter(narrowValue, true, true).WriteAttribute(std::string("v"), text);
    CXmlWriter(wideValue, true, true).WriteAttribute(std::wstring(L"v"), wide);
    EXPECT_EQ(narrowText.GetText(), expected) << text;
    EXPECT_EQ(wideText.GetText(), expected) << text;
    EXPECT_EQ(narrowValue.GetText(), " v=\"" + value + "\"") << text;
    EXPECT_EQ(wideValue.GetText(), " v=\"" + value + "\"") << text;
  }
}

// A reader gives back the attribute value written: white space and line breaks as they were (a reader
// normalises them when they stand as they are), markup and quotes; with the escape flag after undoing it.
TEST(CXmlWriter, AnAttributeValueReadsBackAsWritten) {
  for (const std::wstring value : {L"a\tb", L"a\r\nb", L"a\rb", L"\n", L" x ", L"q\"&<>'", L"100% \U0001F600\x01"}) {
    for (bool escape : {false, true}) {
      if (!escape && value.find(L'\x01') != std::wstring::npos) continue;  // XML cannot carry it plainly
      CUtf8StreamMem stream;
      {
        // The declaration is written here, so the parser is given a complete document.
        CXmlWriter xml(stream, false, escape);
        xml.StartElement(L"e", false);
        xml.WriteAttribute(L"v", value);
        xml.CloseStartTag();
        xml.EndElement();
      }
      XMLElement root;
      ASSERT_TRUE(XMLServices::LoadFromString(_S2W(stream.GetText()), root)) << stream.GetText();
      const std::wstring read = root.GetAttribute(L"v");
      // The parser resolves entities and character references but knows nothing of the percent
      // escapes, so 100% is read as 100%25; and needs the second step.
      EXPECT_EQ(escape ? UnescapeSpecialChars(read) : read, value) << stream.GetText();
    }
  }
}

TEST(CXmlWriter, TextIsNotXmlEscaped) {
  CUtf8StreamMem stream;
  CXmlWriter xml(stream, true, true);
  // Even with the escape flag on, markup in text goes out as it stands. A caller that wants it as
  // character data must pass it through XmlEscape first, as the next call does.
  xml.WriteText(L"<b>&");
  xml.WriteText(XmlEscape(std::wstring(L"<b>&")));
  EXPECT_EQ(stream.GetText(), "<b>&&lt;b&gt;&amp;");
}

TEST(CXmlWriter, WriteXmlDropsALeadingDeclaration) {
  // A fragment that opens with <? loses everything before its first element, and gives nothing
  // when no element follows. The two-character fragment also gives nothing, while longer plain
  // text passes unchanged.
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

// A memory stream whose next write fails the way a secure file stream's does.
class FailingOnceStream : public CUtf8StreamMem {
 public:
  bool failNext = false;
  void WriteRaw(const char* utf8) override {
    if (failNext) {
      // Cleared before the throw, so exactly one write fails; the base is not reached and no byte
      // of that write is stored.
      failNext = false;
      throw std::runtime_error("disk_write_error");
    }
    CUtf8StreamMem::WriteRaw(utf8);
  }
};

TEST(CXmlWriter, AFailedWriteLeavesNothingForTheNextOne) {
  FailingOnceStream stream;
  CXmlWriter xml(stream, true, false);
  stream.failNext = true;
  EXPECT_THROW(xml.StartElement(L"lost", true), std::runtime_error);
  xml.WriteText(L"next");
  xml.EndElement();
  // The start tag's bytes are gone and do not appear before the next text, yet the element still
  // counts as open, so EndElement writes its end tag.
  EXPECT_EQ(stream.GetText(), "next</lost>\n");
}

TEST(CXmlWriter, EndElementWithoutAnOpenElementWritesNothing) {
  CUtf8StreamMem stream;
  CXmlWriter xml(stream, true, false);
  // With no open element the call neither throws nor writes, so an extra EndElement leaves the
  // output unchanged.
  xml.EndElement();
  EXPECT_EQ(stream.GetText(), "");
}

}  // namespace
