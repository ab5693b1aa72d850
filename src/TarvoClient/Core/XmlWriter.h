// CXmlWriter writes XML to a UTF-8 stream one piece at a time, without building a document: no
// indentation, no self-closing tags, a line feed only after the declaration and after each end tag.
// With the escape flag every name, attribute value and text also goes through EscapeSpecialChars (so "%"
// becomes "%25;" and a double quote "%22;"); readers undo that with UnescapeSpecialChars. Text is not
// XML-escaped here: callers pass it through XmlEscape first. Attribute values are XML-escaped, a double
// quote left bare by the escape rules is written as "&quot;", and a tab, line feed or carriage return as
// its character reference, so that a reader gets back the value written.
//
//   CUtf8StreamMem out;
//   CXmlWriter xml(out, false, true);
//   xml.StartElement(L"request", false);
//   xml.WriteAttribute(L"name", L"connect");
//   xml.CloseStartTag();
//   xml.WriteText(XmlEscape(text));
//   xml.EndElement();
//
// The stream is borrowed and must outlive the writer; every StartElement needs its EndElement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CUtf8Stream;

class CXmlWriter {
 public:
  // Unless noDeclaration is set writes '<?xml version="1.0" encoding="utf-8" ?>' and a line feed.
  CXmlWriter(CUtf8Stream& stream, bool noDeclaration, bool escapeSpecial);
  // Writes nothing: open elements stay open.
  ~CXmlWriter();
  CXmlWriter(const CXmlWriter&) = delete;
  CXmlWriter& operator=(const CXmlWriter&) = delete;

  // "<" and the name; with close also ">". Names are UTF-8 in the narrow forms.
  void StartElement(const std::wstring& name, bool close);
  void StartElement(const std::string& name, bool close);
  // A blank, the name, '="', the XML-escaped value (tabs and line breaks as character references) and '"'.
  void WriteAttribute(const std::wstring& name, const std::wstring& value);
  void WriteAttribute(const std::string& name, const std::string& value);
  // The value as a decimal number.
  void WriteAttribute(const std::wstring& name, int64_t value);
  void WriteAttribute(const std::string& name, int64_t value);
  // ">".
  void CloseStartTag();
  void WriteText(const std::wstring& text);
  void WriteText(const std::string& text);
  void WriteText(const wchar_t* text);
  // "</", the innermost open name, ">" and a line feed. Without an open element it reports a failed
  // check and writes nothing.
  void EndElement();
  // A ready UTF-8 fragment, unescaped. Text shorter than 3 bytes is ignored; a leading "<?...?>"
  // declaration is dropped (everything before the next "<").
  void WriteXml(const std::string& fragment);

 private:
  // Each operation puts its bytes together in m_piece and hands them to the stream in one write
  // (Flush). A NUL inside a name, value or text ends that piece, as the stream would end it.

  // The text through EscapeSpecialChars when the flag is set; the narrow forms take UTF-8.
  std::string Esc(const std::string& utf8) const;
  // Append to m_piece the UTF-8 bytes Esc gives for the text, which holds no NUL.
  void AppendEsc(const wchar_t* text, size_t units);
  void AppendEsc(const char* utf8, size_t bytes);
  // Append the bytes AttributeValue gives for the value up to its first NUL.
  void AppendValue(const wchar_t* value, size_t length);
  void AppendValue(const char* value, size_t length);
  // A blank, the escaped name and '="'.
  void AppendAttributeName(const std::wstring& name);
  void AppendAttributeName(const std::string& name);
  // The value in decimal.
  void AppendNumber(int64_t value);
  // The closing double quote, and Flush.
  void EndAttribute();
  // With m_piece holding an escaped name: records it as the innermost open element and writes "<",
  // the name and, with close, ">".
  void OpenTag(bool close);
  void Flush();

  CUtf8Stream& m_stream;
  bool m_escapeSpecial;
  std::string m_piece;
  // The open elements' names as their start tags wrote them, one after another (innermost last), and
  // where each one begins.
  std::string m_openNames;
  std::vector<size_t> m_openStarts;
};
