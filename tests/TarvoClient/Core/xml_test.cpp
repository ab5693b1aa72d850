#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "Sandbox.h"

namespace {

XMLElement Load(const std::wstring& text) {
  XMLElement root;
  EXPECT_TRUE(XMLServices::LoadFromString(text, root)) << std::string(text.begin(), text.end());
  return root;
}

struct Visit {
  std::wstring name;
  std::wstring text;
  bool empty;
};

std::vector<Visit> Walk(const XMLElement& e) {
  std::vector<Visit> visits;
  for (XMLElement it = e.ChildrenBegin(), end = e.ChildrenEnd(); it != end; it.Next()) {
    visits.push_back({it.NodeName(), it.GetText(), it.IsEmpty()});
  }
  return visits;
}

TEST(XMLElement, WalkVisitsEveryChildNodeInDocumentOrder) {
  XMLElement r = Load(L"<r><a>1</a><!--c--><b x=\"2\">t</b></r>");
  EXPECT_EQ(r.NodeName(), L"r");
  std::vector<Visit> visits = Walk(r);
  ASSERT_EQ(visits.size(), 3u);
  EXPECT_EQ(visits[0].name, L"a");
  EXPECT_EQ(visits[0].text, L"1");
  EXPECT_TRUE(visits[1].empty);
  EXPECT_EQ(visits[1].name, L"");
  EXPECT_EQ(visits[1].text, L"");
  EXPECT_EQ(visits[2].name, L"b");
  EXPECT_EQ(visits[2].text, L"t");

  XMLElement it = r.ChildrenBegin();
  it.Next();
  XMLElement b = it.Next();
  EXPECT_EQ(b.GetAttribute(L"x"), L"2");
  EXPECT_EQ(b.GetAttribute(L"missing"), L"");
}

TEST(XMLElement, FindChildIsCaseSensitive) {
  XMLElement r = Load(L"<r><a>1</a><!--c--><b x=\"2\">t</b></r>");
  EXPECT_TRUE(r.FindChild(L"B").IsEmpty());
  EXPECT_EQ(r.GetChildText(L"b"), L"t");
  EXPECT_EQ(r.FindChild(L"b").GetAttribute(L"x"), L"2");
  EXPECT_EQ(r.GetChildText(L"none"), L"");
}

// Only elements match (a processing instruction's target is not a tag name), by the whole name; the
// handle found is a walk position, so Next moves on from it. Names are compared as wide text: a name the
// UTF-8 reading replaced by U+FFFD matches U+FFFD.
TEST(XMLElement, FindChildMatchesWholeTagNamesOfElements) {
  const std::string bytes = "<r><?b pi?><!--b--><ba/><b\xC3\xA4 x=\"1\"/><b x=\"2\">t<i>u</i></b><b x=\"3\"/><\xFF/></r>";
  XMLElement r;
  ASSERT_TRUE(XMLServices::LoadFromBuffer(bytes.data(), bytes.size(), r));
  EXPECT_EQ(r.FindChild(L"b").GetAttribute(L"x"), L"2");
  EXPECT_EQ(r.FindChild(L"b\u00e4").GetAttribute(L"x"), L"1");
  EXPECT_EQ(r.GetChildText(L"b"), L"tu");
  EXPECT_TRUE(r.FindChild(std::wstring(L"b\0", 2)).IsEmpty());
  EXPECT_TRUE(r.FindChild(L"").IsEmpty());
  EXPECT_EQ(r.FindChild(L"\uFFFD").NodeName(), L"\uFFFD");
  XMLElement found = r.FindChild(L"b");
  EXPECT_EQ(found.GetAttribute(std::wstring(L"x\0y", 3)), L"2");
  // A unit beyond Unicode is no "x", however its low bits read.
  EXPECT_EQ(found.GetAttribute(std::wstring(1, static_cast<wchar_t>(0x80000078))), L"");
  EXPECT_TRUE(r.FindChild(std::wstring(1, static_cast<wchar_t>(0x80000062))).IsEmpty());
  EXPECT_EQ(found.Next().GetAttribute(L"x"), L"3");
  EXPECT_TRUE(found != r.ChildrenEnd());
  found.Next();
  EXPECT_EQ(found.NodeName(), L"\uFFFD");
  found.Next();
  EXPECT_TRUE(found == r.ChildrenEnd());
}

TEST(XMLElement, EmptyHandlesAnswerWithEmptyText) {
  XMLElement empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.NodeName(), L"");
  EXPECT_EQ(empty.GetText(), L"");
  EXPECT_EQ(empty.GetAttribute(L"x"), L"");
  EXPECT_TRUE(empty.FindChild(L"x").IsEmpty());
  EXPECT_TRUE(Walk(empty).empty());
  // A walk over an element without children does not run.
  EXPECT_TRUE(Walk(Load(L"<leaf/>")).empty());
  EXPECT_TRUE(Walk(Load(L"<leaf>only text</leaf>")).size() == 1);
}

TEST(XMLElement, LineFeedsBetweenElementsAreNotNodes) {
  XMLElement a = Load(L"<a>\n<b>1</b>\n<c/>\n</a>");
  std::vector<Visit> visits = Walk(a);
  ASSERT_EQ(visits.size(), 2u);
  EXPECT_EQ(visits[0].name, L"b");
  EXPECT_EQ(visits[1].name, L"c");
}

TEST(XMLElement, TextIsDescendantTextExactlyAsStored) {
  XMLElement r = Load(L"<r><v> x </v><m>a<i>b</i><![CDATA[<c>]]>&amp;&#228;&#x1F600;</m><w>  </w></r>");
  EXPECT_EQ(r.GetChildText(L"v"), L" x ");
  std::wstring mixed = L"ab<c>&\u00e4";
  mixed += static_cast<wchar_t>(0x1F600);
  EXPECT_EQ(r.GetChildText(L"m"), mixed);
  // Text that is only white space is not kept.
  EXPECT_EQ(r.GetChildText(L"w"), L"");
}

// Deeper than a recursive walk survives (it overflowed the stack at about 150,000 levels, fewer under
// AddressSanitizer): each level holds "x" before its child and "y" after it.
TEST(XMLElement, DeeplyNestedDocumentReadsWholeTextInOrder) {
  constexpr int kDepth = 300000;
  std::string bytes;
  bytes.reserve(kDepth * 9);
  for (int i = 0; i < kDepth; ++i) bytes += "<a>x";
  for (int i = 0; i < kDepth; ++i) bytes += "y</a>";
  XMLElement root;
  ASSERT_TRUE(XMLServices::LoadFromBuffer(bytes.data(), bytes.size(), root));
  const std::wstring text = root.GetText();
  ASSERT_EQ(text.size(), 2u * kDepth);
  EXPECT_EQ(text.find(L'y'), static_cast<size_t>(kDepth));
  EXPECT_EQ(text.find(L'x', kDepth), std::wstring::npos);
  // A text read below the root stops at the end of its own element.
  XMLElement inner = root.FindChild(L"a").FindChild(L"a");
  EXPECT_EQ(inner.GetText().size(), 2u * (kDepth - 2));
  EXPECT_EQ(Walk(inner).size(), 3u);
}

TEST(XMLElement, HandlesKeepTheirDocumentAlive) {
  XMLElement child;
  {
    XMLElement root = Load(L"<r><k>kept</k></r>");
    child = root.FindChild(L"k");
  }
  EXPECT_EQ(child.GetText(), L"kept");
}

TEST(XMLServices, NoDtdProcessing) {
  XMLElement r = Load(L"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"expanded\">]><r>&e;</r>");
  EXPECT_EQ(r.NodeName(), L"r");
  EXPECT_EQ(r.GetText().find(L"expanded"), std::wstring::npos);
}

// The parser skips a document type's nested sections without recursing either.
TEST(XMLServices, DeeplyNestedDocumentTypeIsSkipped) {
  constexpr int kDepth = 300000;
  std::string bytes = "<!DOCTYPE r [";
  for (int i = 0; i < kDepth; ++i) bytes += "<![";
  for (int i = 0; i < kDepth; ++i) bytes += "]]>";
  bytes += "]><r>t</r>";
  XMLElement root;
  ASSERT_TRUE(XMLServices::LoadFromBuffer(bytes.data(), bytes.size(), root));
  EXPECT_EQ(root.GetText(), L"t");
}

TEST(XMLServices, BadTextLeavesTheElementAsItWas) {
  XMLElement kept = Load(L"<kept/>");
  for (const wchar_t* bad : {L"", L"<?xml version=\"1.0\"?>", L"<a><b></a>", L"not xml", L"<a>"}) {
    EXPECT_FALSE(XMLServices::LoadFromString(bad, kept)) << bad;
    EXPECT_EQ(kept.NodeName(), L"kept");
  }
}

TEST(XMLServices, AttributeWithAQuoteRoundTripsThroughTheWriter) {
  CUtf8StreamMem stream;
  CXmlWriter xml(stream, false, false);
  xml.StartElement(L"e", false);
  xml.WriteAttribute(L"v", L"say \"hi\" & <go>");
  xml.CloseStartTag();
  xml.EndElement();
  XMLElement e = Load(_S2W(stream.GetText()));
  EXPECT_EQ(e.GetAttribute(L"v"), L"say \"hi\" & <go>");
}

class XMLFileTest : public tarvo::test::SandboxTest {};

TEST_F(XMLFileTest, LoadsAFileByItsWindowsPath) {
  WriteFileBytes("conf\\settings.xml", "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<s><k>\xC3\xA4</k>\r\n</s>\r\n");
  XMLElement root;
  ASSERT_TRUE(XMLServices::LoadFromFile(Win(L"conf\\settings.xml"), root));
  EXPECT_EQ(root.NodeName(), L"s");
  EXPECT_EQ(root.GetChildText(L"k"), L"\u00e4");
  EXPECT_EQ(Walk(root).size(), 1u);
}

TEST_F(XMLFileTest, MissingOrBrokenFilesFail) {
  XMLElement root = Load(L"<before/>");
  EXPECT_FALSE(XMLServices::LoadFromFile(Win(L"missing.xml"), root));
  WriteFileBytes("broken.xml", "<a><b></a>");
  EXPECT_FALSE(XMLServices::LoadFromFile(Win(L"broken.xml"), root));
  WriteFileBytes("empty.xml", "");
  EXPECT_FALSE(XMLServices::LoadFromFile(Win(L"empty.xml"), root));
  EXPECT_EQ(root.NodeName(), L"before");
}

TEST_F(XMLFileTest, WrittenDocumentPassesXmllint) {
  {
    CSecureUtf8Stream out(Win(L"lint.xml"));
    CXmlWriter xml(out, false, true);
    xml.StartElement(L"root", false);
    xml.WriteAttribute(L"q", L"a\"b'c&<>");
    xml.CloseStartTag();
    xml.StartElement(L"t", true);
    xml.WriteText(XmlEscape(std::wstring(L"50% <x> & \x01 end")));
    xml.EndElement();
    xml.EndElement();
    out.Close();
  }
  const std::string command = "xmllint --noout '" + Posix("lint.xml") + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // On disk every line feed is CR LF (text mode).
  const std::string bytes = ReadFileBytes("lint.xml");
  EXPECT_NE(bytes.find("?>\r\n<root"), std::string::npos) << bytes;
}

}  // namespace
