// The reader of the XML texts the server sends the engine (request parameter documents, project lists,
// database listings, update information). CXmlDocument parses a text held in memory (or a file) and
// keeps its document element; CXmlElement walks the tree and reads tag names, attributes and text.
// There are no path queries and no writing. Everything comes back as narrow UTF-8 text, and what is
// absent or unreadable comes back empty rather than as an error: each caller decides what empty means.
//
// The parser behind it takes no DTD into account and expands no entity of its own: only the five
// predefined entities and numeric character references are decoded, a declared entity stays as the
// literal text "&name;", and nothing outside the text is ever read. White-space-only text nodes are
// dropped (the writers put a line feed after every end tag); comments are kept, so a walk over all
// child nodes meets them.
//
// A CXmlElement is a handle on one node of a document (an element, or a text or comment node met while
// walking siblings), or empty. Copies share the document, which lives as long as any handle on one of
// its nodes. A document and its handles belong to the thread that loaded it.
//
//   CXmlDocument document = CXmlDocument::Load(text);
//   for (CXmlElement child = document.DocumentElement().GetFirstChildElement(); child;
//        child.MoveToNextElement()) {
//     std::string id = child.GetAttribute("id");
//   }
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace pugi {
class xml_document;
struct xml_node_struct;
}  // namespace pugi

namespace tarvo::sync {

class CXmlElement {
 public:
  // An empty handle.
  CXmlElement() = default;

  explicit operator bool() const { return m_Node != nullptr; }

  // The element's tag name; empty for an empty handle or a node that is not an element.
  std::string GetTagName() const;
  // The attribute's value (the name compared exactly, case-sensitive), entity references decoded; empty
  // for an empty handle, a node that is not an element, or an absent attribute.
  std::string GetAttribute(const char* name) const;
  // The node's text: for an element all text below it (text and CDATA sections, in document order,
  // references decoded once), for a text, CDATA or comment node its own text; empty for an empty
  // handle.
  std::string GetText() const;

  // The first child node or the next sibling node of any type; empty when there is none.
  CXmlElement GetFirstChild() const;
  CXmlElement GetNextSibling() const;
  // The first child, or the next sibling, that is an element; empty when there is none.
  CXmlElement GetFirstChildElement() const;
  CXmlElement GetNextElement() const;
  // In place: this handle becomes GetFirstChildElement() / GetNextElement() of its node.
  void MoveToFirstChildElement();
  void MoveToNextElement();
  // The first node, among this one and its following siblings, that is an element named exactly
  // "parameters"; empty when there is none.
  CXmlElement FindParametersElement() const;

 private:
  friend class CXmlDocument;
  CXmlElement(std::shared_ptr<pugi::xml_document> document, pugi::xml_node_struct* node);
  CXmlElement Other(pugi::xml_node_struct* node) const;

  std::shared_ptr<pugi::xml_document> m_Document;
  pugi::xml_node_struct* m_Node = nullptr;
};

class CXmlDocument {
 public:
  // Parses UTF-8 text (up to its first NUL; a byte sequence that is not UTF-8 reads as U+FFFD). The
  // document element is empty when the text is empty, is not well-formed XML, or has no element (a
  // declaration alone) or more than one at the top. Text outside the document element is ignored.
  static CXmlDocument Load(const std::string& text);
  // Reads and parses the file at a Windows path (UTF-8). Its encoding is found from its byte-order mark
  // or declaration, UTF-8 without either. Empty when the file cannot be read or does not parse.
  static CXmlDocument LoadFile(const std::string& path);

  const CXmlElement& DocumentElement() const { return m_Element; }

 private:
  // The document element of the parsed buffer (encoding: a pugi::xml_encoding); an empty handle when
  // it does not parse or holds no element.
  static CXmlElement Parse(const void* data, size_t size, int encoding);

  CXmlElement m_Element;
};

}  // namespace tarvo::sync
