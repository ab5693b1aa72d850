/*
 * Streams the share trees as one desktop element through the caller's XML writer, and builds the
 * names of the files for such documents. A change document first gets the shares marked for
 * deletion as childless elements, then the included shares that have content write their own
 * elements through GenerateXml; a complete document has only the second pass. Both passes ask
 * keepRunning before each share, and a stop ends the loops but not the element, so the XML stays
 * balanced.
 */
#include "FileSystem/ShareInfoDocument.h"

#include "Core/LogFile.h"
#include "Core/TimeTool.h"
#include "Core/XmlWriter.h"
#include "FileSystem/Storage.h"

namespace {

// An empty keepRunning means the document is never cut short; it is tested first because calling
// an empty std::function throws.
bool Running(const ShareInfoDocumentSource& source) { return !source.keepRunning || source.keepRunning(); }

bool IsMarkedForDeletion(const Storage& share) { return share.GetRootNode() && share.GetRootNode()->IsObselete(); }

// The element of a share that is no longer reported: no children.
void WriteDeletedShare(CXmlWriter& writer, const Storage& share) {
  writer.StartElement(L"share", false);
  writer.WriteAttribute(L"name", share.GetShareName());
  writer.WriteAttribute(L"path", share.GetRootPath());
  writer.WriteAttribute(L"type", L"folder");
  writer.WriteAttribute(L"op", L"delete");
  writer.WriteAttribute(L"offline", L"0");
  writer.CloseStartTag();
  writer.EndElement();
}

}  // namespace

bool WriteShareInfoDocument(CXmlWriter& writer, const ShareInfoDocumentSource& source, bool changesOnly,
                            bool forServer) {
  LogClient log("ShS");
  TimeTool timer;
  timer.Start();
  bool written = false;
  writer.StartElement(L"desktop", false);
  writer.WriteAttribute(L"operation", changesOnly ? L"update" : L"init");
  writer.WriteAttribute(L"sequence", source.sequence);
  writer.WriteAttribute(L"version", source.version);
  writer.WriteAttribute(L"protocol", source.protocol);
  writer.CloseStartTag();
  if (changesOnly) {
    // Walks tableOrder rather than included, so a marked share is reported as deleted even when no
    // included folder refers to it.
    for (Storage* share : source.tableOrder) {
      if (!Running(source)) break;
      if (!IsMarkedForDeletion(*share)) continue;
      WriteDeletedShare(writer, *share);
      written = true;
    }
  }
  for (const auto& [path, share] : source.included) {
    if (!Running(source)) break;
    if (!share) continue;
    // A share marked for deletion is gone: a complete document leaves it out, a change document listed
    // it as deleted above.
    if (forServer && !changesOnly && IsMarkedForDeletion(*share)) continue;
    if (!share->HasContent()) {
      log.Debug(L"GenerateXML: No ActiveNodes: " + path);
    } else if (share->GenerateXml(writer, changesOnly, forServer)) {
      written = true;
    } else {
      log.Trace(L"GenerateXML: No Changes to: " + path);
    }
  }
  writer.EndElement();
  if (!written) {
    log.Trace(L"GenerateXml -- NO CHANGES PRODUCED");
  } else {
    log.Trace(std::wstring(changesOnly ? L"GenerateXml CHANGES-ONLY only in " : L"GenerateXml FULL only in ") +
              std::to_wstring(timer.GetElapsed()) + L" seconds.");
  }
  // False still leaves a desktop element without shares in the writer, so the caller needs this
  // result to tell whether the document carries anything.
  return written;
}

std::wstring ShareInfoCompleteFileName(const std::wstring& databasePath) { return databasePath + L"_complete.xml"; }

std::wstring UsableShareInfoSequence(const std::wstring& sequence) {
  if (sequence.empty() || sequence.size() > 64) return L"0";
  for (wchar_t c : sequence) {
    const bool plain = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
                       c == L'_' || c == L'-';
    if (!plain) return L"0";
  }
  return sequence;
}

// The sequence is checked again here, so a raw one may be passed: "42" gives "_change_42.xml"
// after the database path, "a/b" gives "_change_0.xml".
std::wstring ShareInfoChangeFileName(const std::wstring& databasePath, const std::wstring& sequence) {
  return databasePath + L"_change_" + UsableShareInfoSequence(sequence) + L".xml";
}
