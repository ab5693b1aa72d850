// The XML loaders: they parse a document and hand its root element to the caller as an XMLElement,
// which keeps the document alive. The out element is assigned only on success. Documents are UTF-8 (a
// file may also declare or mark another encoding); no DTD is processed and only the predefined and
// numeric character references are decoded; text that is only white space between elements is dropped;
// comments and processing instructions are kept as nodes. Failures are logged under "XML".
// XMLServices::LoadFromURL, which needs HTTP, lives with the HTTP requests in config/WebServices.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "XMLElement.h"
#include "win_types.h"

namespace XMLServices {

// Loads the file (Windows path). False without a log line when the file does not exist; false with a
// log line when it cannot be read; false when it does not parse.
bool LoadFromFile(const std::wstring& path, XMLElement& element);

// Which copy of a file written by CSecureUtf8Stream LoadSavedFile read.
enum class SavedCopy { kNone, kFile, kBackup };

// Loads a file written by CSecureUtf8Stream: the file, or its ".backup" when the file is missing, does
// not parse or (rootName not empty) has another root element. kNone when neither reads; a backup that
// was used is logged under "XML". A file that is there but does not read is set aside
// (SetDamagedFileAside in Core/LongPath.h), so that no save copies it over the backup.
SavedCopy LoadSavedFile(const std::wstring& path, XMLElement& element, const std::wstring& rootName = L"");

// Parses the text. False (logged) when the text is empty or not well-formed.
bool LoadFromString(const std::wstring& text, XMLElement& element);

// Parses bytes as LoadFromFile parses a file's content (encoding from a byte-order mark or the
// declaration, else UTF-8), straight from memory. False without a log line when they do not parse.
bool LoadFromBuffer(const void* data, size_t size, XMLElement& element);

// For a log line: the document as the loaders read it (the same parse of the bytes), written out again
// (UTF-8, without the declaration and the white space between elements) with the content of every
// element of one of the names replaced by the mask: what the reader takes for such an element's text
// (text and CDATA of it and of everything nested in it, whatever comments or quoted attributes hold) is
// not in the result. An element is one of the names also with a namespace prefix; an empty one stays
// empty. False, with masked untouched, when the bytes do not parse.
bool MaskElementTexts(const std::string& bytes, const std::vector<std::string>& names, const std::string& mask,
                      std::string& masked);

// Loads the module's resource of type "XML" with this number (module null: the executable), parsed
// from the resource's bytes in memory. False when it is missing (logged at Trace), empty or does not
// parse.
bool LoadFromResource(HMODULE module, int resourceNumber, XMLElement& element);

}  // namespace XMLServices
