/*
 * Checks how XML text or a file becomes a tree that is read through CXmlElement handles. Load and
 * LoadFile report failure only by a document whose root handle is false, and reading from such a
 * handle gives empty strings or further false handles, so callers can chain calls without testing
 * each step. Handles move over siblings and children independently of their copies and keep the
 * tree alive on their own. Further tests fix what happens to odd input: broken encoding, declared
 * entities, extreme depth and UTF-16 files.
 */
#include "windows/XmlDocument.h"

#include <gtest/gtest.h>

#include <string>

#include "Sandbox.h"

namespace tarvo::sync {
namespace {

// Parsing is all or nothing: "<a/><b/>" has a complete first element, but the second root makes
// the whole text invalid, so not even the first is kept.
TEST(XmlDocument, TextThatHoldsNoElementGivesAnEmptyDocument) {
  const char* texts[] = {
      "",
      "not xml at all",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
      "<?xml version=\"1.0\"?>\n<!-- only a comment -->",
      "<a><b></a>",
      "<a>",
      "<a/><b/>",
  };
  for (const char* text : texts) {
    CXmlDocument document = CXmlDocument::Load(text);
    EXPECT_FALSE(document.DocumentElement()) << text;
    EXPECT_EQ(document.DocumentElement().GetTagName(), "") << text;
    EXPECT_EQ(document.DocumentElement().GetAttribute("x"), "") << text;
    EXPECT_FALSE(document.DocumentElement().GetFirstChild()) << text;
  }
}

TEST(XmlDocument, AbsentAndEmptyAttributesBothReadEmpty) {
  CXmlDocument document = CXmlDocument::Load("<a empty=\"\" set=\"v\"/>");
  const CXmlElement& root = document.DocumentElement();
  EXPECT_EQ(root.GetAttribute("empty"), "");
  EXPECT_EQ(root.GetAttribute("absent"), "");
  EXPECT_EQ(root.GetAttribute("set"), "v");
  // A null name is accepted and reads like an absent attribute.
  EXPECT_EQ(root.GetAttribute(nullptr), "");
}

TEST(XmlDocument, TagAndAttributeNamesAreCaseSensitive) {
  CXmlDocument document = CXmlDocument::Load("<Request Id=\"1\"><parameters/></Request>");
  const CXmlElement& root = document.DocumentElement();
  EXPECT_EQ(root.GetTagName(), "Request");
  EXPECT_NE(root.GetTagName(), "request");
  EXPECT_EQ(root.GetAttribute("id"), "");
  EXPECT_EQ(root.GetAttribute("Id"), "1");
}

TEST(XmlDocument, AttributeValuesComeBackDecodedAsUtf8) {
  // Named, decimal and hexadecimal references are all decoded: &#8364; becomes the three bytes E2
  // 82 AC, and &#x1F600;, which lies beyond 16 bits, becomes the four bytes F0 9F 98 80.
  CXmlDocument document =
      CXmlDocument::Load("<a name=\"caf\xC3\xA9 &amp; &lt;x&gt; &#8364; &#x1F600;\" q=\"&quot;&apos;\"/>");
  EXPECT_EQ(document.DocumentElement().GetAttribute("name"), "caf\xC3\xA9 & <x> \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(document.DocumentElement().GetAttribute("q"), "\"'");
}

TEST(XmlDocument, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  // FF can never occur in UTF-8, and C3 is a lead byte whose second byte is missing. Each turns
  // into one EF BF BD, and the "<" after C3 still opens the end tag.
  CXmlDocument document = CXmlDocument::Load("<a v=\"x\xFFy\">z\xC3</a>");
  EXPECT_EQ(document.DocumentElement().GetAttribute("v"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(document.DocumentElement().GetText(), "z\xEF\xBF\xBD");
}

TEST(XmlDocument, TheTextEndsAtItsFirstNul) {
  // The explicit length of 7 keeps the NUL and the "<b" behind it in the string. Were those bytes
  // parsed, the unfinished tag would spoil the document.
  CXmlDocument document = CXmlDocument::Load(std::string("<a/>\0<b", 7));
  EXPECT_EQ(document.DocumentElement().GetTagName(), "a");
}

TEST(XmlDocument, WalksSkipWhiteSpaceTextAndElementWalksSkipComments) {
  CXmlDocument document = CXmlDocument::Load("<a>\n<b>1</b>\n<!-- note -->text<c/>\n</a>");
  const CXmlElement& root = document.DocumentElement();

  // Every child node: b, the comment, the text, c; the white-space-only text between them is gone.
  std::string kinds;
  // GetNextSibling returns a new handle and visits comments and text too. These have an empty tag
  // name, and their content comes from GetText.
  for (CXmlElement node = root.GetFirstChild(); node; node = node.GetNextSibling()) {
    kinds += "[" + node.GetTagName() + ":" + node.GetText() + "]";
  }
  EXPECT_EQ(kinds, "[b:1][: note ][:text][c:]");

  std::string elements;
  // MoveToNextElement changes the handle itself and leaves it false after the last element, which
  // ends the loop.
  for (CXmlElement node = root.GetFirstChildElement(); node; node.MoveToNextElement()) elements += node.GetTagName();
  EXPECT_EQ(elements, "bc");

  CXmlElement moved = root;
  moved.MoveToFirstChildElement();
  EXPECT_EQ(moved.GetTagName(), "b");
  moved.MoveToNextElement();
  EXPECT_EQ(moved.GetTagName(), "c");
  moved.MoveToNextElement();
  EXPECT_FALSE(moved);
  EXPECT_EQ(root.GetTagName(), "a");  // the copy moved, the original stays
}

TEST(XmlDocument, TextGathersEveryTextBelowAnElementAsStored) {
  CXmlDocument document =
      CXmlDocument::Load("<a> x <b>1<![CDATA[<2>]]></b><!--c--><c><d>3&amp;</d></c>\r\n4</a>");
  // The pieces join in document order without separators: " x ", "1", the CDATA content "<2>"
  // taken literally, "3&", then "\n4". The comment's "c" is left out, and the CR LF pair has
  // become a single line feed.
  EXPECT_EQ(document.DocumentElement().GetText(), " x 1<2>3&\n4");
}

TEST(XmlDocument, FindsTheParametersElementAmongTheFollowingSiblingsOnly) {
  CXmlDocument document =
      CXmlDocument::Load("<r><x/><Parameters/><parametersx/><parameters id=\"1\"/><parameters id=\"2\"/></r>");
  CXmlElement first = document.DocumentElement().GetFirstChild();
  // The name must match exactly, so "Parameters" and "parametersx" are passed over, and the first
  // of the two matches wins.
  EXPECT_EQ(first.FindParametersElement().GetAttribute("id"), "1");
  EXPECT_FALSE(document.DocumentElement().FindParametersElement());  // the root has no such sibling
  EXPECT_FALSE(CXmlElement().FindParametersElement());
}

TEST(XmlDocument, DeclaredEntitiesStayUnexpandedAndNothingOutsideIsRead) {
  // The entities cover three dangers: plain replacement, reading a local file, and nested
  // references that multiply when expanded. The document must still load, with each reference
  // returned as it was written.
  const std::string text =
      "<!DOCTYPE r [\n"
      "  <!ENTITY inner \"expanded\">\n"
      "  <!ENTITY file SYSTEM \"file:///etc/hostname\">\n"
      "  <!ENTITY a \"&inner;&inner;&inner;&inner;&inner;&inner;&inner;&inner;\">\n"
      "  <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
      "]>\n"
      "<r v=\"&inner;\">&inner;|&file;|&b;</r>";
  CXmlDocument document = CXmlDocument::Load(text);
  ASSERT_TRUE(document.DocumentElement());
  EXPECT_EQ(document.DocumentElement().GetText(), "&inner;|&file;|&b;");
  EXPECT_EQ(document.DocumentElement().GetAttribute("v"), "&inner;");
}

TEST(XmlDocument, AVeryDeepDocumentIsReadWithoutRecursion) {
  // One call per level at this depth could exhaust the stack. Loading, gathering the text and
  // freeing the tree at the end of the test all have to cope with it.
  const int depth = 100000;
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<n>";
  text += "leaf";
  for (int i = 0; i < depth; ++i) text += "</n>";
  CXmlDocument document = CXmlDocument::Load(text);
  EXPECT_EQ(document.DocumentElement().GetText(), "leaf");
}

TEST(XmlDocument, AHandleKeepsItsDocumentAlive) {
  CXmlElement child;
  {
    CXmlDocument document = CXmlDocument::Load("<a><b k=\"v\">t</b></a>");
    // The document object is destroyed at the end of this block, so the reads below work only
    // because the handle shares ownership of the tree.
    child = document.DocumentElement().GetFirstChildElement();
  }
  EXPECT_EQ(child.GetAttribute("k"), "v");
  EXPECT_EQ(child.GetText(), "t");
}

class XmlDocumentFile : public tarvo::test::SandboxTest {};

TEST_F(XmlDocumentFile, ReadsAFileAsItsTextAndMissingOrBadFilesAsEmpty) {
  const std::string text = "<?xml version=\"1.0\"?>\n<list><p id=\"caf\xC3\xA9\"/></list>\n";
  WriteFileBytes("doc.xml", text);
  CXmlDocument fromFile = CXmlDocument::LoadFile("C:\\doc.xml");
  CXmlDocument fromText = CXmlDocument::Load(text);
  ASSERT_TRUE(fromFile.DocumentElement());
  EXPECT_EQ(fromFile.DocumentElement().GetTagName(), fromText.DocumentElement().GetTagName());
  EXPECT_EQ(fromFile.DocumentElement().GetFirstChildElement().GetAttribute("id"), "caf\xC3\xA9");

  WriteFileBytes("plain.txt", "no markup here");
  // A file without markup, a missing file and a folder all end the same way, with a false root and
  // no exception.
  EXPECT_FALSE(CXmlDocument::LoadFile("C:\\plain.txt").DocumentElement());
  EXPECT_FALSE(CXmlDocument::LoadFile("C:\\missing.xml").DocumentElement());
  EXPECT_FALSE(CXmlDocument::LoadFile("C:\\").DocumentElement());
}

TEST_F(XmlDocumentFile, AFileInUtf16WithAByteOrderMarkIsRead) {
  const std::string ascii = "<a v=\"1\"/>";
  // FF FE marks little-endian UTF-16, so each ASCII character is followed by a zero byte. Those
  // zeros must not count as the end of the text, as a NUL does in Load.
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  WriteFileBytes("wide.xml", bytes);
  EXPECT_EQ(CXmlDocument::LoadFile("C:\\wide.xml").DocumentElement().GetAttribute("v"), "1");
}

}  // namespace
}  // namespace tarvo::sync
