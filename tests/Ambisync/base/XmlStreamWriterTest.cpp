/*
 * Checks a writer that streams XML straight into an ostream, first by exact bytes and then through
 * two independent parsers. The constructor emits the declaration, and each element then goes
 * through start, attributes, closing of the start tag and end, in that order, with nested elements
 * ended innermost first. The last test sends one nested document to an external checker and to the
 * library's own reader, to show that values survive the trip.
 */
#include "base/XmlStreamWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "../LogCapture.h"
#include "Sandbox.h"
#include "base/StringUtil.h"
#include "windows/XmlDocument.h"

namespace tarvo::sync {
namespace {

using test::LogCapture;

const char kDeclarationLine[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

TEST(XmlStreamWriter, WritesTheDeclarationAndEachTagByteForByte) {
  std::ostringstream out;
  CXmlStreamWriter writer(out);
  EXPECT_EQ(out.str(), kDeclarationLine);
  // With false the start tag stays open for attributes, so CloseStartTag must follow before any
  // content; with true the tag is closed at once.
  writer.StartElement("request", false);
  writer.WriteAttribute("id", "7");
  writer.CloseStartTag();
  EXPECT_TRUE(writer.EndElement());
  EXPECT_EQ(out.str(), std::string(kDeclarationLine) + "<request id=\"7\"></request>\n");
}

TEST(XmlStreamWriter, EscapesAttributeValuesWithTheirWhiteSpace) {
  std::ostringstream out;
  CXmlStreamWriter writer(out);
  writer.StartElement("e", false);
  writer.WriteAttribute("v", "a\nb&c\"d\te");
  writer.CloseStartTag();
  writer.EndElement();
  // Line feed and tab become their hexadecimal codes, 10 as "%A;" and 9 as "%9;". Written raw, an
  // XML parser would turn them into blanks.
  EXPECT_EQ(out.str(), std::string(kDeclarationLine) + "<e v=\"a%A;b&amp;c&quot;d%9;e\"></e>\n");
}

TEST(XmlStreamWriter, EndingMoreElementsThanWereStartedIsRefusedAndLogged) {
  LogCapture log;
  std::ostringstream out;
  CXmlStreamWriter writer(out);
  EXPECT_FALSE(writer.EndElement());
  writer.StartElement("a", true);
  EXPECT_TRUE(writer.EndElement());
  EXPECT_FALSE(writer.EndElement());
  EXPECT_EQ(out.str(), std::string(kDeclarationLine) + "<a></a>\n");
  EXPECT_TRUE(log.Has("error", "CXmlStreamWriter::EndElement: no open element"));
}

class XmlStreamWriterFile : public tarvo::test::SandboxTest {};

TEST_F(XmlStreamWriterFile, ANestedDocumentIsWellFormedForAnotherParserAndReadsBack) {
  std::ostringstream out;
  CXmlStreamWriter writer(out);
  writer.StartElement("init", false);
  writer.WriteAttribute("client", "caf\xC3\xA9 <1> & 'q'");
  writer.CloseStartTag();
  for (const char* id : {"1", "2"}) {
    writer.StartElement("project", false);
    writer.WriteAttribute("id", id);
    writer.WriteAttribute("path", "C:\\P\\line\none");
    writer.CloseStartTag();
    writer.StartElement("empty", true);
    writer.EndElement();
    writer.EndElement();
  }
  writer.EndElement();

  WriteFileBytes("init.xml", out.str());
  // The exit status is 0 only for a well-formed document, so the test also fails where xmllint is
  // not installed.
  std::string command = "xmllint --noout '" + Posix("init.xml") + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << out.str();

  CXmlDocument document = CXmlDocument::Load(out.str());
  const CXmlElement& root = document.DocumentElement();
  EXPECT_EQ(root.GetAttribute("client"), "caf\xC3\xA9 <1> & 'q'");
  CXmlElement second = root.GetFirstChildElement().GetNextElement();
  EXPECT_EQ(second.GetAttribute("id"), "2");
  // The parser resolves entities but leaves "%A;" in place, so the line feed returns only through
  // XmlUnescape.
  EXPECT_EQ(XmlUnescape(second.GetAttribute("path")), "C:\\P\\line\none");
}

}  // namespace
}  // namespace tarvo::sync
