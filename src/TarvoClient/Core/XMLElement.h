// XMLElement is a small read-only handle on an element of a parsed XML document (loaded by
// XMLServices). It reads the tag name, text and attributes as wide text, finds a child element by tag
// name and walks the child nodes in document order. Every failure reads as "" or as an empty handle, so
// readers are straight-line code. Handles are cheap to copy and keep their document alive.
//
//   XMLElement root;
//   if (XMLServices::LoadFromString(text, root)) {
//     for (XMLElement it = root.ChildrenBegin(), end = root.ChildrenEnd(); it != end; it.Next())
//       Use(it.NodeName(), it.GetText());
//   }
//
// A walk position on a node that is not an element (a comment, a processing instruction, text beside
// elements) holds no element: its name, text and attributes read "". Text that is only white space
// between elements is not kept as a node. A handle and its document belong to one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace pugi {
struct xml_node_struct;
class xml_document;
}  // namespace pugi

class XMLElement {
 public:
  // An empty handle.
  XMLElement();
  // The loaders' constructor: a handle on the element (null: empty) of the document it shares.
  XMLElement(std::shared_ptr<pugi::xml_document> document, pugi::xml_node_struct* element);
  XMLElement(const XMLElement&) = default;
  XMLElement& operator=(const XMLElement&) = default;
  ~XMLElement();

  // Whether the handle holds an element.
  bool IsEmpty() const { return m_element == nullptr; }

  // The tag name; "" without an element.
  std::wstring NodeName() const;
  // The text of the element and all its descendants (text and CDATA, entities decoded, not trimmed).
  std::wstring GetText() const;
  // The attribute's value; "" when it is missing or the handle is empty.
  std::wstring GetAttribute(const std::wstring& name) const;
  // The first child element with exactly this tag name (case-sensitive), as the walk position on it;
  // an empty handle when none.
  XMLElement FindChild(const std::wstring& name) const;
  // GetText of FindChild(name).
  std::wstring GetChildText(const std::wstring& name) const;
  // The same for a terminated name (a literal), read where it lies; a null name reads as "".
  std::wstring GetAttribute(const wchar_t* name) const;
  XMLElement FindChild(const wchar_t* name) const;
  std::wstring GetChildText(const wchar_t* name) const;

  // A walk position on the first child node; an empty handle without an element.
  XMLElement ChildrenBegin() const;
  // The end marker of a walk over this element's children.
  XMLElement ChildrenEnd() const;
  // Moves a walk position to the next node and returns a copy of it; other handles stay unchanged.
  XMLElement Next();
  // A walk goes on while the position has a node list and its index differs from end's child count.
  bool operator!=(const XMLElement& end) const { return m_list != nullptr && m_index != end.m_childCount; }
  bool operator==(const XMLElement& end) const { return !(*this != end); }

 private:
  friend std::wstring GetNodeXml(const XMLElement& element);
  friend std::wstring GetNodeXmlHiding(const XMLElement& element,
                                       const std::function<bool(const std::wstring&)>& hide,
                                       const std::wstring& replacement);

  // Takes the node at the current position: its element, if it is one.
  void Load(pugi::xml_node_struct* node);
  // The operations on a name of length units.
  std::wstring AttributeOf(const wchar_t* name, size_t length) const;
  XMLElement ChildNamed(const wchar_t* name, size_t length) const;
  std::wstring ChildTextOf(const wchar_t* name, size_t length) const;

  std::shared_ptr<pugi::xml_document> m_document;
  pugi::xml_node_struct* m_element = nullptr;
  // The element whose child nodes are walked, and the node at m_index, for a walk position.
  pugi::xml_node_struct* m_list = nullptr;
  pugi::xml_node_struct* m_node = nullptr;
  int m_index = -1;
  // An end marker's child count: the walk ends when the position's index reaches it. The document never
  // changes, so it is counted when the marker is made.
  int m_childCount = 0;
};

// The element and everything in it as the XML library serialises it: no declaration, no indentation, no
// line breaks of its own; "" for an empty handle.
std::wstring GetNodeXml(const XMLElement& element);
// GetNodeXml with the content of every element whose tag name hide() accepts (its text, children and
// comments, at any depth) replaced by the text replacement; its tag and attributes stay. The element's
// document is left unchanged.
std::wstring GetNodeXmlHiding(const XMLElement& element, const std::function<bool(const std::wstring&)>& hide,
                              const std::wstring& replacement);
