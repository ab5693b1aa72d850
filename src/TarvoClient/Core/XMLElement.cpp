#include "XMLElement.h"

#include <pugixml.hpp>

#include "StringUtil.h"

namespace {

int CountChildren(pugi::xml_node node) {
  int count = 0;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) ++count;
  return count;
}

// Appends the text and CDATA of every descendant of node in document order. The walk is iterative:
// a document from outside can nest deep enough to overflow the stack of a recursive one.
void AppendText(pugi::xml_node node, std::string& out) {
  pugi::xml_node at = node.first_child();
  while (at) {
    const pugi::xml_node_type type = at.type();
    if (type == pugi::node_element && at.first_child()) {
      at = at.first_child();
      continue;
    }
    if (type == pugi::node_pcdata || type == pugi::node_cdata) out += at.value();
    while (!at.next_sibling()) {
      at = at.parent();
      if (at == node) return;
    }
    at = at.next_sibling();
  }
}

}  // namespace

XMLElement::XMLElement() = default;

XMLElement::XMLElement(std::shared_ptr<pugi::xml_document> document, pugi::xml_node_struct* element)
    : m_document(std::move(document)) {
  Load(element);
}

XMLElement::~XMLElement() = default;

void XMLElement::Load(pugi::xml_node_struct* node) {
  m_element = nullptr;
  m_childCount = 0;
  pugi::xml_node n(node);
  if (!n || n.type() != pugi::node_element) return;
  m_element = node;
  m_childCount = CountChildren(n);
}

std::wstring XMLElement::NodeName() const {
  if (!m_element) return std::wstring();
  return _S2W(pugi::xml_node(m_element).name());
}

std::wstring XMLElement::GetText() const {
  if (!m_element) return std::wstring();
  std::string text;
  AppendText(pugi::xml_node(m_element), text);
  return _S2W(text);
}

std::wstring XMLElement::GetAttribute(const std::wstring& name) const {
  if (!m_element) return std::wstring();
  pugi::xml_attribute attribute = pugi::xml_node(m_element).attribute(_W2S(name).c_str());
  return attribute ? _S2W(attribute.value()) : std::wstring();
}

XMLElement XMLElement::FindChild(const std::wstring& name) const {
  if (name.empty()) return XMLElement();
  for (XMLElement it = ChildrenBegin(), end = ChildrenEnd(); it != end; it.Next()) {
    if (it.NodeName() == name) return it;
  }
  return XMLElement();
}

std::wstring XMLElement::GetChildText(const std::wstring& name) const { return FindChild(name).GetText(); }

XMLElement XMLElement::ChildrenBegin() const {
  if (!m_element) return XMLElement();
  XMLElement it;
  it.m_document = m_document;
  it.m_list = m_element;
  it.m_index = 0;
  it.m_node = pugi::xml_node(m_element).first_child().internal_object();
  it.Load(it.m_node);
  return it;
}

XMLElement XMLElement::ChildrenEnd() const {
  XMLElement end;
  end.m_childCount = m_childCount;
  return end;
}

XMLElement XMLElement::Next() {
  if (m_index == -1) return *this;
  ++m_index;
  m_node = m_node ? pugi::xml_node(m_node).next_sibling().internal_object() : nullptr;
  Load(m_node);
  return *this;
}
