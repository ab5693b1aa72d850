/*
 * Bytes from a file, a string, a memory buffer or a module resource become a pugixml tree, whose
 * root element goes back to the caller in a handle that shares ownership of the tree. The loaders
 * all end in Parse, which reports how far it got, and each loader decides what to log from that.
 * LoadSavedFile builds on LoadFromFile, trying the main file and then its backup. MaskElementTexts
 * parses on its own, because it edits its private tree and prints it instead of handing it out. No
 * state is kept between calls.
 */
#include "XMLServices.h"

#include <algorithm>
#include <memory>
#include <pugixml.hpp>
#include <vector>

#include "LogFile.h"
#include "LongPath.h"
#include "StringUtil.h"
#include "windows.h"

namespace {

// Comments and processing instructions stay as nodes because child walks see them; white-space-only
// text, the declaration and the document type are not kept (entities it declares stay unexpanded).
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;

std::wstring HexCode(unsigned code) { return ToHexWString(code); }

// Reads the whole file through the Windows layer; false when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, std::vector<char>& bytes) {
  HANDLE file = OpenFileForRead(path, 0);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  char chunk[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &read, nullptr)) {
      // The chunks read so far stay in bytes, so a caller must drop them when the result is false.
      ok = false;
      break;
    }
    // ReadFile reports the end of a file as success with zero bytes. A file of 70000 bytes can
    // arrive as 65536, then 4464, then 0; an empty file ends here at once and leaves bytes empty.
    if (read == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + read);
  }
  CloseHandle(file);
  return ok;
}

enum class ParseOutcome { kParsed, kNotParsed, kNoRoot };

// Parses the bytes; on success hands the root element out. status is the parser's result code.
ParseOutcome Parse(const void* data, size_t size, pugi::xml_encoding encoding, XMLElement& element,
                   unsigned& status) {
  // The tree is on the heap under shared ownership because the element holds only a raw node
  // pointer into it. load_buffer parses a copy of the data, so the caller may release its buffer
  // afterwards.
  auto document = std::make_shared<pugi::xml_document>();
  pugi::xml_parse_result result = document->load_buffer(data, size, kParseOptions, encoding);
  // Set before either failure return, so the caller can log the code whatever the outcome.
  status = static_cast<unsigned>(result.status);
  if (!result) return ParseOutcome::kNotParsed;
  pugi::xml_node root = document->document_element();
  if (!root) return ParseOutcome::kNoRoot;
  element = XMLElement(document, root.internal_object());
  return ParseOutcome::kParsed;
}

}  // namespace

namespace XMLServices {

bool LoadFromFile(const std::wstring& path, XMLElement& element) {
  if (!FileExistsLong(path)) return false;
  LogClient log("XML");
  std::vector<char> bytes;
  if (!ReadWholeFile(path, bytes)) {
    if (LogLevelEnabled(3)) log.Info(L"unable to load xml file: " + path);
    return false;
  }
  unsigned status = 0;
  switch (Parse(bytes.data(), bytes.size(), pugi::encoding_auto, element, status)) {
    case ParseOutcome::kParsed:
      return true;
    case ParseOutcome::kNoRoot:
      if (LogLevelEnabled(3)) log.Info(L"SERIOUS PROBLEM: unable to parse XML -- no root?: " + path);
      return false;
    case ParseOutcome::kNotParsed:
      break;
  }
  return false;
}

SavedCopy LoadSavedFile(const std::wstring& path, XMLElement& element, const std::wstring& rootName) {
  // Loads into a local handle first: a file that parses but has the wrong root must not replace
  // the caller's element.
  auto readable = [&rootName](const std::wstring& file, XMLElement& root) {
    XMLElement loaded;
    if (!LoadFromFile(file, loaded) || (!rootName.empty() && loaded.NodeName() != rootName)) return false;
    root = loaded;
    return true;
  };
  if (readable(path, element)) return SavedCopy::kFile;
  const std::wstring backup = GetBackupFileName(path);
  // Tried before the damaged file is set aside, since the reason logged there depends on whether
  // the backup reads.
  const bool fromBackup = readable(backup, element);
  LogClient log("XML");
  // The next save would copy a damaged file over the backup, the one good copy left.
  if (FileExistsLong(path)) SetDamagedFileAside(path, log, fromBackup ? L"its backup is used" : L"no copy of it reads");
  if (!fromBackup) return SavedCopy::kNone;
  log.Info(L"unable to load " + path + L", using its backup");
  return SavedCopy::kBackup;
}

bool LoadFromString(const std::wstring& text, XMLElement& element) {
  LogClient log("XML");
  const std::string utf8 = _W2S(text);
  unsigned status = 0;
  // The encoding is fixed because the text has just been converted: a declaration inside it naming
  // UTF-16, say, no longer describes these bytes and must not steer the parser.
  switch (Parse(utf8.data(), utf8.size(), pugi::encoding_utf8, element, status)) {
    case ParseOutcome::kParsed:
      return true;
    case ParseOutcome::kNoRoot:
      if (LogLevelEnabled(3)) log.Info(L"SERIOUS PROBLEM: unable to parse XML -- no root?: " + HexCode(status));
      return false;
    case ParseOutcome::kNotParsed:
      if (LogLevelEnabled(3)) log.Info(L"SERIOUS PROBLEM: unable to parse XML: " + HexCode(status));
      return false;
  }
  return false;
}

bool LoadFromBuffer(const void* data, size_t size, XMLElement& element) {
  unsigned status = 0;
  return Parse(data, size, pugi::encoding_auto, element, status) == ParseOutcome::kParsed;
}

bool MaskElementTexts(const std::string& bytes, const std::vector<std::string>& names, const std::string& mask,
                      std::string& masked) {
  pugi::xml_document document;
  if (!document.load_buffer(bytes.data(), bytes.size(), kParseOptions, pugi::encoding_auto)) return false;
  // Compares what follows the last colon, case-sensitively: "a:b" is tested as "b". An entry of
  // names that itself contains a colon therefore never matches.
  auto isSecret = [&](const pugi::xml_node& node) {
    const std::string name = node.name();
    const size_t colon = name.rfind(':');
    const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
    return std::find(names.begin(), names.end(), local) != names.end();
  };
  // Depth first; an element masked is not entered (what it held is gone).
  std::vector<pugi::xml_node> pending{document};
  // The explicit stack keeps deeply nested input from exhausting the call stack. It starts with
  // the document node, so the root element is tested too.
  while (!pending.empty()) {
    pugi::xml_node node = pending.back();
    pending.pop_back();
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      if (!isSecret(child)) {
        pending.push_back(child);
        continue;
      }
      if (!child.first_child()) continue;
      while (child.first_child()) child.remove_child(child.first_child());
      // Stored as plain text and escaped on output, so a mask such as "<hidden>" cannot add
      // markup.
      child.append_child(pugi::node_pcdata).set_value(mask.c_str());
    }
  }
  struct Collect : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
  } out;
  // Without the no-declaration flag, save would write a default declaration of its own, as the
  // parse kept none.
  document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  masked = std::move(out.text);
  return true;
}

bool LoadFromResource(HMODULE module, int resourceNumber, XMLElement& element) {
  LogClient log("XML");
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(resourceNumber), L"XML");
  if (resource == nullptr) {
    if (LogLevelEnabled(5)) log.Trace(L"XML Stream could not be opened: " + std::to_wstring(resourceNumber));
    return false;
  }
  HGLOBAL loaded = LoadResource(module, resource);
  if (loaded == nullptr) {
    if (LogLevelEnabled(5)) log.Trace(L"XML Stream could not be found: " + std::to_wstring(resourceNumber));
    return false;
  }
  // This memory belongs to the loaded module, so there is nothing to free.
  const void* bytes = LockResource(loaded);
  if (bytes == nullptr) return false;
  // Parsed where it lies: the resource's bytes never pass through a file.
  return LoadFromBuffer(bytes, SizeofResource(module, resource), element);
}

}  // namespace XMLServices
