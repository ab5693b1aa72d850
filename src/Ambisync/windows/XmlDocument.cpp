// The reader runs on pugixml, the stand-in for the system's XML parser. The agent has a reader of its
// own over the same parser (Core/XMLElement); this one is the library's, as the library links nothing of
// the agent.
#include "windows/XmlDocument.h"

#include <cstring>
#include <pugixml.hpp>
#include <vector>

#include "base/StringUtil.h"
#include "windows.h"
#include "windows/LongPath.h"

namespace tarvo::sync {

namespace {

// The parser's defaults (predefined and numeric references decoded, line ends and attribute white
// space normalised, CDATA kept) plus comments, which walks over all child nodes must see. Neither the
// declaration nor a document type declaration is kept, and the entities a document type declares are
// never expanded: server text cannot make the parser read files or grow without bound.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments;

bool IsTextNode(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Appends the text of every text and CDATA node below node in document order. Iterative: a document
// from outside can nest deeper than a recursive walk's stack would allow.
void AppendDescendantText(pugi::xml_node node, std::string& out) {
  pugi::xml_node at = node.first_child();
  while (at) {
    if (at.type() == pugi::node_element && at.first_child()) {
      at = at.first_child();
      continue;
    }
    if (IsTextNode(at)) out += at.value();
    while (!at.next_sibling()) {
      at = at.parent();
      if (at == node) return;
    }
    at = at.next_sibling();
  }
}

pugi::xml_node NextElementFrom(pugi::xml_node node) {
  while (node && node.type() != pugi::node_element) node = node.next_sibling();
  return node;
}

// Reads the whole file through the Windows layer; false when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, std::vector<char>& bytes) {
  HANDLE file = os::OpenForSequentialRead(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::vector<char> chunk(65536);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    bytes.insert(bytes.end(), chunk.data(), chunk.data() + read);
  }
  CloseHandle(file);
  return ok;
}

}  // namespace

CXmlElement::CXmlElement(std::shared_ptr<pugi::xml_document> document, pugi::xml_node_struct* node)
    : m_Document(std::move(document)), m_Node(node) {
  if (m_Node == nullptr) m_Document.reset();
}

CXmlElement CXmlElement::Other(pugi::xml_node_struct* node) const { return CXmlElement(m_Document, node); }

std::string CXmlElement::GetTagName() const {
  pugi::xml_node node(m_Node);
  if (node.type() != pugi::node_element) return std::string();
  return node.name();
}

std::string CXmlElement::GetAttribute(const char* name) const {
  pugi::xml_node node(m_Node);
  if (name == nullptr || node.type() != pugi::node_element) return std::string();
  return node.attribute(name).value();
}

std::string CXmlElement::GetText() const {
  pugi::xml_node node(m_Node);
  switch (node.type()) {
    case pugi::node_element: {
      std::string text;
      AppendDescendantText(node, text);
      return text;
    }
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
      return node.value();
    default:
      return std::string();
  }
}

CXmlElement CXmlElement::GetFirstChild() const {
  return Other(pugi::xml_node(m_Node).first_child().internal_object());
}

CXmlElement CXmlElement::GetNextSibling() const {
  return Other(pugi::xml_node(m_Node).next_sibling().internal_object());
}

CXmlElement CXmlElement::GetFirstChildElement() const {
  return Other(NextElementFrom(pugi::xml_node(m_Node).first_child()).internal_object());
}

CXmlElement CXmlElement::GetNextElement() const {
  return Other(NextElementFrom(pugi::xml_node(m_Node).next_sibling()).internal_object());
}

void CXmlElement::MoveToFirstChildElement() { *this = GetFirstChildElement(); }

void CXmlElement::MoveToNextElement() { *this = GetNextElement(); }

CXmlElement CXmlElement::FindParametersElement() const {
  for (pugi::xml_node node(m_Node); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element && std::strcmp(node.name(), "parameters") == 0) {
      return Other(node.internal_object());
    }
  }
  return CXmlElement();
}

CXmlDocument CXmlDocument::Load(const std::string& text) {
  // The text goes through the wide form as the system's parser takes it: it ends at its first NUL,
  // and bytes that are not UTF-8 become U+FFFD rather than reaching the tree raw.
  std::wstring wide = Utf8ToWide(text);
  CXmlDocument document;
  document.m_Element = Parse(wide.data(), wide.size() * sizeof(wchar_t), pugi::encoding_wchar);
  return document;
}

CXmlDocument CXmlDocument::LoadFile(const std::string& path) {
  CXmlDocument document;
  std::vector<char> bytes;
  if (!ReadWholeFile(Utf8ToWide(path), bytes)) return document;
  document.m_Element = Parse(bytes.data(), bytes.size(), pugi::encoding_auto);
  return document;
}

CXmlElement CXmlDocument::Parse(const void* data, size_t size, int encoding) {
  auto document = std::make_shared<pugi::xml_document>();
  if (!document->load_buffer(data, size, kParseOptions, static_cast<pugi::xml_encoding>(encoding))) {
    return CXmlElement();
  }
  // The parser takes a second top-level element without complaint; a document has exactly one.
  pugi::xml_node root = NextElementFrom(document->first_child());
  if (!root || NextElementFrom(root.next_sibling())) return CXmlElement();
  return CXmlElement(document, root.internal_object());
}

}  // namespace tarvo::sync
