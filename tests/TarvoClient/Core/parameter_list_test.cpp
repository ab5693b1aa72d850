/*
 * Pins down how a parameter list turns into XML and back: exact bytes, entry order, escaping,
 * parsing rules and typed access. Most tests build a list with setters or parse a literal, then
 * compare the serialized text or the values read. Two layers of escaping are involved, and parsing
 * undoes just the XML one, so callers run UnescapeSpecialChars on what they read. The final test
 * writes through a real file stream, where line ends differ from the in-memory text.
 */
#include <gtest/gtest.h>

#include "Core/ParameterList.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Sandbox.h"

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

TEST(CParameterList, WritesTheExactBytesInNameOrder) {
  CParameterList list;
  list.SetString(L"b", L"x<y");
  list.SetString(L"a", L"1");
  // Entries come out sorted by name, not in the order they were set: b was set first, yet a leads.
  EXPECT_EQ(list.ToUtf8(),
            kDeclaration + "<request><parameters><a>1</a>\n<b>x&lt;y</b>\n</parameters>\n</request>\n");
  EXPECT_EQ(list.ToXml(), _S2W(list.ToUtf8()));
}

TEST(CParameterList, EmptyListAndOrdinalOrder) {
  EXPECT_EQ(CParameterList().ToUtf8(), kDeclaration + "<request><parameters></parameters>\n</request>\n");
  CParameterList list;
  list.SetString(L"a", L"2");
  list.SetString(L"B", L"1");
  // The comparison is by character code and not by alphabet: B is 0x42 and a is 0x61, so B comes
  // first.
  EXPECT_EQ(list.ToUtf8(), kDeclaration + "<request><parameters><B>1</B>\n<a>2</a>\n</parameters>\n</request>\n");
}

TEST(CParameterList, NamesAreOrderedByUtf16CodeUnits) {
  // U+10000 is the surrogate pair D800 DC00 and so sorts before U+FF21, although its code point is larger.
  const std::wstring supplementary(1, static_cast<wchar_t>(0x10000));
  // The wide character here holds a whole code point, so a plain string comparison would put
  // 0xFF21 before 0x10000, the reverse of the order expected below.
  const std::wstring fullwidthA(1, static_cast<wchar_t>(0xFF21));
  CParameterList list;
  list.SetString(fullwidthA, L"2");
  list.SetString(supplementary, L"1");
  const std::string xml = list.ToUtf8();
  // Names pass through the special-character escape too, so the pair is written as two escapes.
  ASSERT_NE(xml.find("<%D800;%DC00;>1<"), std::string::npos) << xml;
  EXPECT_LT(xml.find("%D800;%DC00;"), xml.find("\xEF\xBC\xA1")) << xml;
}

TEST(CParameterList, ValuesKeepTheirSpecialCharacterEscapes) {
  CParameterList list;
  list.SetString(L"p", L"50%");
  list.SetString(L"q", L"say \"x\" & go");
  const std::string xml = list.ToUtf8();
  // The escape is a percent sign, the character's hex code and a semicolon, so % becomes %25; and
  // a quote becomes %22;. The ampersand is left to XML escaping.
  EXPECT_NE(xml.find("<p>50%25;</p>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<q>say %22;x%22; &amp; go</q>"), std::string::npos) << xml;
  CParameterList back(_S2W(xml));
  EXPECT_EQ(back.GetString(L"p", L""), L"50%25;");
  EXPECT_EQ(UnescapeSpecialChars(back.GetString(L"q", L"")), L"say \"x\" & go");
}

TEST(CParameterList, RoundTripKeepsEveryValue) {
  CParameterList list;
  const std::wstring values[] = {L" x ", L"a\nb", L"\u00e4\u20ac", L"<&>", L"tab\there"};
  for (size_t i = 0; i < std::size(values); ++i) list.SetString(L"v" + IntToWString(static_cast<int>(i)), values[i]);
  CParameterList back(list.ToXml());
  for (size_t i = 0; i < std::size(values); ++i) {
    // The default "?" matches none of the values, so a lost entry cannot pass as a kept one.
    EXPECT_EQ(UnescapeSpecialChars(back.GetString(L"v" + IntToWString(static_cast<int>(i)), L"?")), values[i]);
  }
}

TEST(CParameterList, ParseRules) {
  CParameterList dup(L"<request><parameters><x>1</x><x>2</x></parameters></request>");
  // The last duplicate wins and a single entry remains.
  EXPECT_EQ(dup.GetString(L"x", L""), L"2");
  EXPECT_EQ(dup.ToUtf8(), kDeclaration + "<request><parameters><x>2</x>\n</parameters>\n</request>\n");
  // The root and group names must match exactly, including case. Text that does not fit, or is not
  // XML, leaves x absent.
  for (const wchar_t* text : {L"<Request><parameters><x>1</x></parameters></Request>",
                              L"<reply><parameters><x>1</x></parameters></reply>",
                              L"<request><other><x>1</x></other></request>", L"not xml", L""}) {
    CParameterList list(text);
    EXPECT_FALSE(list.HasParameter(L"x")) << text;
  }
  // Parsing clears what the list held; the writer's own line feeds are not entries.
  CParameterList list;
  list.SetString(L"old", L"1");
  list.Parse(L"<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<request><parameters><a>1</a>\n<b>2</b>\n</parameters>\n</request>\n");
  EXPECT_FALSE(list.HasParameter(L"old"));
  EXPECT_FALSE(list.HasParameter(L""));
  EXPECT_EQ(list.GetString(L"b", L""), L"2");
  // A comment among the parameters sets the empty name to the empty value.
  CParameterList commented(L"<request><parameters><a>1</a><!-- note --></parameters></request>");
  EXPECT_TRUE(commented.HasParameter(L""));
  EXPECT_EQ(commented.GetString(L"", L"?"), L"");
}

TEST(CParameterList, TypedGetters) {
  CParameterList list(L"<request><parameters><empty></empty><n> 42abc</n><neg>-17</neg><big>9223372036854775807</big>"
                      L"<huge>99999999999</huge><t1>yes</t1><t2>TRUE</t2><t3>true</t3><t4>1</t4>"
                      L"<f1>True</f1><f2>YES</f2><f3>2</f3></parameters></request>");
  // A present but empty value reads as 0; the default is for a missing name.
  EXPECT_EQ(list.GetInt(L"empty", 7), 0);
  EXPECT_EQ(list.GetInt(L"missing", 7), 7);
  // Leading space is skipped and reading stops at the first non-digit, so " 42abc" gives 42.
  EXPECT_EQ(list.GetInt(L"n", 0), 42);
  EXPECT_EQ(list.GetInt(L"neg", 0), -17);
  EXPECT_EQ(list.GetInt64(L"big", 0), INT64_MAX);
  EXPECT_EQ(list.GetInt64(L"huge", 0), 99999999999LL);
  // Too large for 32 bits, the number is held at 2147483647 and does not wrap.
  EXPECT_EQ(list.GetInt(L"huge", 0), INT32_MAX);
  EXPECT_EQ(list.GetInt64(L"missing", -3), -3);
  for (const wchar_t* name : {L"t1", L"t2", L"t3", L"t4"}) EXPECT_TRUE(list.GetBool(name)) << name;
  // Matching is not case-insensitive: "TRUE" and "true" count as true, but "True" and "YES" do
  // not.
  for (const wchar_t* name : {L"f1", L"f2", L"f3", L"empty", L"missing"}) EXPECT_FALSE(list.GetBool(name)) << name;
  EXPECT_EQ(list.GetString(L"missing", L"def"), L"def");
}

TEST(CParameterList, TypedSetters) {
  CParameterList list;
  list.SetBool(L"b", true);
  EXPECT_TRUE(list.GetBool(L"b"));
  EXPECT_EQ(list.GetString(L"b", L""), L"1");
  list.SetBool(L"b", false);
  EXPECT_EQ(list.GetString(L"b", L""), L"0");
  list.SetInt(L"i", -5);
  EXPECT_EQ(list.GetString(L"i", L""), L"-5");
  // 2^40 is 1099511627776, which would be lost if the value passed through 32 bits.
  list.SetInt64(L"l", 1LL << 40);
  EXPECT_EQ(list.GetInt64(L"l", 0), 1LL << 40);
}

class ParameterListFileTest : public tarvo::test::SandboxTest {};

TEST_F(ParameterListFileTest, WriteXmlToAFileStoresCrLfAndTheRootName) {
  CParameterList list;
  list.SetString(L"a", L"1");
  {
    // The enclosing scope destroys the stream before the file is read back, so its text has
    // reached the disk.
    CUtf8Stream file(Win(L"list.xml"), L"w+");
    ASSERT_TRUE(file.IsOpen());
    list.WriteXml(file, L"params");
  }
  // The stream stores each line feed as CR LF, while ToUtf8 above returns bare line feeds. The
  // root name comes from the caller in place of "request".
  EXPECT_EQ(ReadFileBytes("list.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<params><parameters><a>1</a>\r\n</parameters>\r\n</params>\r\n");
}

}  // namespace
