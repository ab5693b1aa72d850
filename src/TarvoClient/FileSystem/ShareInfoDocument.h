// The share-info documents: the XML that lists the shares of this agent and their trees. One writer
// makes all three forms from the share trees (Storage):
//
//   the database file      changesOnly false, forServer false  (every attribute the agent needs back)
//   the complete document  changesOnly false, forServer true   ("init": what exists now)
//   the change document    changesOnly true,  forServer true   ("update": only what changed)
//
//   ShareInfoDocumentSource source{sequence, version, protocol, tableOrder, included, keepRunning};
//   CXmlWriter writer(stream, false, true);
//   bool written = WriteShareInfoDocument(writer, source, true, true);
//
// The trees are read, never changed: the caller holds the lock that guards them. The documents' file
// names are made here too, beside the database path.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

class CXmlWriter;
class Storage;

struct ShareInfoDocumentSource {
  std::wstring sequence;  // the desktop element's sequence, "0" when none
  std::wstring version;   // the agent's version text
  std::wstring protocol;  // the protocol version text
  // Every share in table order (borrowed): a change document first lists those whose root is obsolete
  // (marked for deletion) as deleted.
  std::vector<Storage*> tableOrder;
  // The included folders in order (path, share of that path or null); folders without a share are
  // skipped.
  std::vector<std::pair<std::wstring, Storage*>> included;
  // Asked before each share; the document ends early (still well-formed) once it returns false.
  std::function<bool()> keepRunning;
};

// Writes one whole document (the desktop element); true when at least one share element was written.
// A complete document leaves out the shares marked for deletion and, below the others, the entries
// found removed: both are gone from the disk.
bool WriteShareInfoDocument(CXmlWriter& writer, const ShareInfoDocumentSource& source, bool changesOnly,
                            bool forServer);

// The complete document's file: the database path followed by "_complete.xml".
std::wstring ShareInfoCompleteFileName(const std::wstring& databasePath);
// The server's sequence as the agent uses it in file names and documents: the text itself when it is 1
// to 64 characters of A-Z, a-z, 0-9, "_" and "-" (so no separator, "..", drive or device name can take
// a file elsewhere); any other text counts as "0", no sequence, which asks for a complete document.
std::wstring UsableShareInfoSequence(const std::wstring& sequence);
// The change document's file: the database path, "_change_", the usable sequence and ".xml".
std::wstring ShareInfoChangeFileName(const std::wstring& databasePath, const std::wstring& sequence);
