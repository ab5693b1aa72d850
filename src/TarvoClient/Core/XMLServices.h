// The XML loaders: they parse a document and hand its root element to the caller as an XMLElement,
// which keeps the document alive. The out element is assigned only on success. Documents are UTF-8 (a
// file may also declare or mark another encoding); no DTD is processed and only the predefined and
// numeric character references are decoded; text that is only white space between elements is dropped;
// comments and processing instructions are kept as nodes. Failures are logged under "XML".
#pragma once

#include <string>

#include "XMLElement.h"

namespace XMLServices {

// Loads the file (Windows path). False without a log line when the file does not exist; false with a
// log line when it cannot be read; false when it does not parse.
bool LoadFromFile(const std::wstring& path, XMLElement& element);

// Parses the text. False (logged) when the text is empty or not well-formed.
bool LoadFromString(const std::wstring& text, XMLElement& element);

}  // namespace XMLServices
