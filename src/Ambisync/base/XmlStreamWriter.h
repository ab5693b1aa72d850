// Writes one XML document as UTF-8 text into a narrow output stream, element by element, without
// building a tree. The constructor writes the declaration line; then for each element:
// StartElement (close false), any WriteAttribute, CloseStartTag (or StartElement with close true when
// there are no attributes), the children, EndElement. An element without children still gets its own
// end tag.
//
// Byte for byte: the declaration "<?xml version="1.0" encoding="utf-8"?>" and a line feed; a start
// tag "<name"; an attribute " name="value"" with the value escaped by tarvo::XmlEscapeWhitespace; ">"
// to close a start tag; an end tag "</name>" and a line feed. Nothing else: no indentation, no other
// line feeds. Names are written as given (no check, no escaping), and an attribute written after its
// start tag was closed makes text that is not well-formed: keeping the order is the caller's part.
//
//   std::ostringstream out;
//   CXmlStreamWriter writer(out);
//   writer.StartElement("request", false);
//   writer.WriteAttribute("id", "7");
//   writer.CloseStartTag();
//   writer.EndElement();   // out holds the declaration line and <request id="7"></request> LF
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tarvo::sync {

class CXmlStreamWriter {
 public:
  // Writes the declaration. The stream is borrowed and must outlive the writer; its errors are not
  // looked at.
  explicit CXmlStreamWriter(std::ostream& output);
  CXmlStreamWriter(const CXmlStreamWriter&) = delete;
  CXmlStreamWriter& operator=(const CXmlStreamWriter&) = delete;

  // Opens an element (it becomes the innermost open one) and writes its start tag, closed when asked.
  void StartElement(const std::string& name, bool closeStartTag);
  // Writes one attribute into the start tag that is still open.
  void WriteAttribute(const std::string& name, const std::string& value);
  void CloseStartTag();
  // Ends the innermost open element, whose start tag is still open, as an element without content:
  // "/>" and a line feed. With no element open it writes nothing and returns false.
  bool CloseEmptyElement();
  // Writes text content, escaped as attribute values are, into the element whose start tag was closed.
  void WriteText(const std::string& text);
  // Writes the end tag of the innermost open element and forgets it. With no element open it writes
  // nothing, logs "CXmlStreamWriter::EndElement: no open element" and returns false.
  bool EndElement();

 private:
  std::vector<std::string> m_OpenElements;  // innermost last
  std::ostream* m_Output;
};

}  // namespace tarvo::sync
