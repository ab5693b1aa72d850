#include "XMLElement.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <pugixml.hpp>

#include "StringUtil.h"
#include "windows.h"

namespace {

int CountChildren(pugi::xml_node node) {
  int count = 0;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) ++count;
  return count;
}

std::wstring Wide(const char* utf8) { return _S2W(utf8, std::strlen(utf8)); }

bool IsText(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Appends the text and CDATA of every descendant of node in document order. The walk is iterative:
// a document from outside can nest deep enough to overflow the stack of a recursive one.
void AppendText(pugi::xml_node node, std::string& out) {
  pugi::xml_node at = node.first_child();
  while (at) {
    if (at.type() == pugi::node_element && at.first_child()) {
      at = at.first_child();
      continue;
    }
    if (IsText(at)) out += at.value();
    while (!at.next_sibling()) {
      at = at.parent();
      if (at == node) return;
    }
    at = at.next_sibling();
  }
}

std::wstring TextOf(pugi::xml_node node) {
  pugi::xml_node first = node.first_child();
  if (!first) return std::wstring();
  // Most elements hold one text node: it is converted where it lies.
  if (IsText(first) && !first.next_sibling()) return Wide(first.value());
  std::string text;
  AppendText(node, text);
  return _S2W(text);
}

// The UTF-8 form of a wide name (up to its first NUL), as a C string: short names are converted into
// the object's own buffer, longer ones into a string.
class Utf8Name {
 public:
  Utf8Name(const wchar_t* name, size_t length) {
    size_t units = 0;
    bool ascii = true;
    for (; units < length && name[units] != L'\0'; ++units) {
      ascii = ascii && static_cast<uint32_t>(name[units]) < 0x80;
    }
    m_text = m_short;
    if (ascii && units < sizeof m_short) {
      // Tag and attribute names are nearly always ASCII, which is its own UTF-8.
      for (size_t i = 0; i < units; ++i) m_short[i] = static_cast<char>(name[i]);
      m_short[units] = '\0';
    } else if (units * 4 < sizeof m_short) {
      const int written = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(units), m_short,
                                              sizeof m_short - 1, nullptr, nullptr);
      m_short[written > 0 ? written : 0] = '\0';
    } else {
      m_long = _W2S(name, units);
      m_text = m_long.c_str();
    }
  }
  Utf8Name(const Utf8Name&) = delete;
  Utf8Name& operator=(const Utf8Name&) = delete;

  const char* c_str() const { return m_text; }

 private:
  char m_short[128];
  std::string m_long;
  const char* m_text;
};

// Whether comparing the UTF-8 bytes of tag names gives the same answer as comparing their wide forms:
// it does for a name of valid characters without NUL or U+FFFD (which a byte that is not UTF-8 also
// reads as).
bool ComparesAsUtf8(const wchar_t* name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint32_t code = static_cast<uint32_t>(name[i]);
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFD || code > 0x10FFFF) return false;
  }
  return true;
}

// strcmp, inline: names are short, and most differ in their first byte.
bool SameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The first child element whose tag name is the (non-empty) name, and its index among the child nodes.
pugi::xml_node FindChildNode(pugi::xml_node parent, const wchar_t* name, size_t length, int& index) {
  index = 0;
  if (ComparesAsUtf8(name, length)) {
    Utf8Name utf8(name, length);
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling(), ++index) {
      if (child.type() == pugi::node_element && SameName(child.name(), utf8.c_str())) return child;
    }
  } else {
    const std::wstring wanted(name, length);
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling(), ++index) {
      if (child.type() == pugi::node_element && Wide(child.name()) == wanted) return child;
    }
  }
  return pugi::xml_node();
}

size_t LengthOf(const wchar_t* name) { return name ? std::wcslen(name) : 0; }

}  // namespace

XMLElement::XMLElement() = default;

XMLElement::XMLElement(std::shared_ptr<pugi::xml_document> document, pugi::xml_node_struct* element)
    : m_document(std::move(document)) {
  Load(element);
}

XMLElement::~XMLElement() = default;

void XMLElement::Load(pugi::xml_node_struct* node) {
  m_element = nullptr;
  pugi::xml_node n(node);
  if (!n || n.type() != pugi::node_element) return;
  m_element = node;
}

std::wstring XMLElement::NodeName() const {
  if (!m_element) return std::wstring();
  return Wide(pugi::xml_node(m_element).name());
}

std::wstring XMLElement::GetText() const {
  if (!m_element) return std::wstring();
  return TextOf(pugi::xml_node(m_element));
}

std::wstring XMLElement::GetAttribute(const std::wstring& name) const { return AttributeOf(name.data(), name.size()); }

std::wstring XMLElement::GetAttribute(const wchar_t* name) const { return AttributeOf(name, LengthOf(name)); }

XMLElement XMLElement::FindChild(const std::wstring& name) const { return ChildNamed(name.data(), name.size()); }

XMLElement XMLElement::FindChild(const wchar_t* name) const { return ChildNamed(name, LengthOf(name)); }

std::wstring XMLElement::GetChildText(const std::wstring& name) const {
  return ChildTextOf(name.data(), name.size());
}

std::wstring XMLElement::GetChildText(const wchar_t* name) const { return ChildTextOf(name, LengthOf(name)); }

std::wstring XMLElement::AttributeOf(const wchar_t* name, size_t length) const {
  if (!m_element) return std::wstring();
  Utf8Name wanted(name, length);
  for (pugi::xml_attribute at = pugi::xml_node(m_element).first_attribute(); at; at = at.next_attribute()) {
    if (SameName(at.name(), wanted.c_str())) return Wide(at.value());
  }
  return std::wstring();
}

XMLElement XMLElement::ChildNamed(const wchar_t* name, size_t length) const {
  if (!m_element || length == 0) return XMLElement();
  int index = 0;
  pugi::xml_node found = FindChildNode(pugi::xml_node(m_element), name, length, index);
  if (!found) return XMLElement();
  // A walk position, as a walk over the children would have stood on it.
  XMLElement position;
  position.m_document = m_document;
  position.m_list = m_element;
  position.m_index = index;
  position.m_node = found.internal_object();
  position.m_element = position.m_node;
  return position;
}

std::wstring XMLElement::ChildTextOf(const wchar_t* name, size_t length) const {
  if (!m_element || length == 0) return std::wstring();
  int index = 0;
  pugi::xml_node found = FindChildNode(pugi::xml_node(m_element), name, length, index);
  return found ? TextOf(found) : std::wstring();
}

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
  end.m_childCount = m_element ? CountChildren(pugi::xml_node(m_element)) : 0;
  return end;
}

XMLElement XMLElement::Next() {
  if (m_index == -1) return *this;
  ++m_index;
  m_node = m_node ? pugi::xml_node(m_node).next_sibling().internal_object() : nullptr;
  Load(m_node);
  return *this;
}

namespace {

std::wstring PrintNode(pugi::xml_node node) {
  struct Collector : pugi::xml_writer {
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
  } out;
  node.print(out, "", pugi::format_raw);
  return _S2W(out.text);
}

}  // namespace

std::wstring GetNodeXml(const XMLElement& element) {
  if (!element.m_element) return std::wstring();
  return PrintNode(pugi::xml_node(element.m_element));
}

std::wstring GetNodeXmlHiding(const XMLElement& element, const std::function<bool(const std::wstring&)>& hide,
                              const std::wstring& replacement) {
  if (!element.m_element) return std::wstring();
  pugi::xml_document copy;
  const pugi::xml_node root = copy.append_copy(pugi::xml_node(element.m_element));
  const std::string text = _W2S(replacement);
  // Iterative, as AppendText: a hidden element's content is replaced and not walked into.
  pugi::xml_node at = root;
  while (at) {
    bool descend = false;
    if (at.type() == pugi::node_element) {
      if (hide(Wide(at.name()))) {
        while (at.first_child()) at.remove_child(at.first_child());
        if (!text.empty()) at.append_child(pugi::node_pcdata).set_value(text.c_str());
      } else {
        descend = !at.first_child().empty();
      }
    }
    if (descend) {
      at = at.first_child();
      continue;
    }
    while (at != root && !at.next_sibling()) at = at.parent();
    if (at == root) break;
    at = at.next_sibling();
  }
  return PrintNode(root);
}
