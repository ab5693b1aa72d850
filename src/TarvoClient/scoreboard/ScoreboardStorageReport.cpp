/*
 * Holds one snapshot of upload progress and turns it into XML fields and back. A sender fills the
 * counters and adds file rows, and WriteXml emits them; ReadXml on the other side rebuilds the
 * same members through the same Add methods. Files in progress exist in two forms, structured rows
 * and ready-made XML text, which are written into one list and come back as structured rows. Tag
 * names and the 32-bit conversion must stay matched between WriteXml and ReadXml, since a field
 * that isn't found reads as zero, false or empty.
 */
#include "scoreboard/ScoreboardStorageReport.h"

#include "Core/XMLElement.h"
#include "Core/XmlWriter.h"

const wchar_t* const CScoreboardStorageReport::kName = L"CScoreboardStorageReport";

namespace {

// The 32-bit counters travel as the unsigned value of their bits and come back as their low 32 bits.
void WriteCounter32(CXmlWriter& writer, const wchar_t* name, int32_t value) {
  // A value of -1 goes out as 4294967295, and 50 stays 50.
  WriteNumberField(writer, name, static_cast<uint32_t>(value));
}

int32_t ReadCounter32(const XMLElement& element, const wchar_t* name) {
  // 4294967295 comes back as -1. The step through uint32_t drops the higher bits first, so
  // 4294967297 would give 1.
  return static_cast<int32_t>(static_cast<uint32_t>(ReadNumberField(element, name)));
}

// Calls take(record) for each "rec" child of the list, in document order, until a node that is not an
// element.
template <typename Take>
void WalkRecords(const XMLElement& list, Take take) {
  for (XMLElement it = list.ChildrenBegin(), end = list.ChildrenEnd(); it != end; it.Next()) {
    if (it.IsEmpty()) return;
    // An element with another name is passed over and the walk goes on; only a non-element ends
    // it.
    if (it.NodeName() == L"rec") take(it);
  }
}

}  // namespace

// WriteXml uses this for its structured rows and callers use it for rows prepared in advance, so
// both forms have the same layout and ReadXml needs only one way to read them.
void WriteActiveFileRecord(CXmlWriter& writer, const std::wstring& name, int64_t bytesTransferred, int64_t fileSize,
                           int32_t percent, const std::wstring& status) {
  writer.StartElement(std::wstring(L"rec"), true);
  WriteTextField(writer, L"name", name);
  WriteNumberField(writer, L"bytesTran", bytesTransferred);
  WriteNumberField(writer, L"fileSz", fileSize);
  WriteCounter32(writer, L"perc", percent);
  WriteTextField(writer, L"stat", status);
  writer.EndElement();
}

void CScoreboardStorageReport::Reset() {
  bytesPerSecond = 0;
  percent = 0;
  filesCompleted = filesTotal = bytesCompleted = bytesTotal = bytesLeft = secondsLeft = filesLeft = 0;
  syncRequired = false;
  alive = false;
  // Assigning a fresh object also empties the address and warning texts, which zeroing the numbers
  // would leave behind.
  storageParams = CStorageParams();
  ClearActiveFiles();
  completedFiles.clear();
}

void CScoreboardStorageReport::ClearActiveFiles() {
  activeFiles.clear();
  // The rows of a long list keep their room from one report to the next; once the list has shrunk
  // (the backup went out) the room goes too.
  if (activeFileRecords.capacity() > 4 * activeFileRecords.size() + 65536)
    std::string().swap(activeFileRecords);
  else
    activeFileRecords.clear();
}

bool CScoreboardStorageReport::AddActiveFile(const std::wstring& name, int64_t bytesTransferred, int64_t fileSize,
                                             int32_t filePercent, const std::wstring& status) {
  // The values follow the member order of StorageActiveFile. The two sizes share a type, so
  // swapping them would still compile.
  activeFiles.push_back({name, bytesTransferred, fileSize, filePercent, status});
  return true;
}

bool CScoreboardStorageReport::AddCompletedFile(const std::wstring& name, int64_t fileSize) {
  completedFiles.push_back({name, fileSize});
  return true;
}

void CScoreboardStorageReport::WriteXml(CXmlWriter& writer) {
  // Either form alone is enough to open the list, so a report with only prepared rows still gets
  // its element.
  if (!activeFiles.empty() || !activeFileRecords.empty()) {
    writer.StartElement(std::wstring(L"FilesA"), true);
    for (const StorageActiveFile& file : activeFiles)
      WriteActiveFileRecord(writer, file.name, file.bytesTransferred, file.fileSize, file.percent, file.status);
    // These bytes are already markup and go in as they are, so they must be complete "rec"
    // elements.
    writer.WriteXml(activeFileRecords);
    writer.EndElement();
  }
  if (!completedFiles.empty()) {
    writer.StartElement(std::wstring(L"FilesC"), true);
    for (const StorageCompletedFile& file : completedFiles) {
      writer.StartElement(std::wstring(L"rec"), true);
      WriteTextField(writer, L"name", file.name);
      WriteNumberField(writer, L"fileSz", file.fileSize);
      writer.EndElement();
    }
    writer.EndElement();
  }
  WriteCounter32(writer, L"bps", bytesPerSecond);
  WriteCounter32(writer, L"perc", percent);
  WriteNumberField(writer, L"filesC", filesCompleted);
  WriteNumberField(writer, L"filesT", filesTotal);
  WriteNumberField(writer, L"bytesC", bytesCompleted);
  WriteNumberField(writer, L"bytesT", bytesTotal);
  WriteNumberField(writer, L"bytesL", bytesLeft);
  WriteNumberField(writer, L"SecsL", secondsLeft);
  WriteNumberField(writer, L"filesL", filesLeft);
  WriteBoolField(writer, L"SyncReq", syncRequired);
  // The member is not consulted: after Reset it is false in the sender, yet the receiver reads
  // true.
  WriteBoolField(writer, L"alive", true);
  const CStorageParams& p = storageParams;
  writer.StartElement(std::wstring(L"StorParams"), true);
  // Several tags here, such as "bytesT" and "filesT", also name counters of the run. Only the
  // enclosing element tells them apart, so ReadXml looks these up in params and not in object.
  WriteNumberField(writer, L"bytesT", p.bytesTotal);
  WriteNumberField(writer, L"bytesTO", p.bytesTotalOffline);
  WriteNumberField(writer, L"bytesS", p.bytesStored);
  WriteNumberField(writer, L"bytesSO", p.bytesStoredOffline);
  WriteNumberField(writer, L"filesT", p.filesTotal);
  WriteNumberField(writer, L"filesTO", p.filesTotalOffline);
  WriteNumberField(writer, L"filesS", p.filesStored);
  WriteNumberField(writer, L"filesSO", p.filesStoredOffline);
  WriteNumberField(writer, L"secsToNextUpload", p.secsToNextUpload);
  WriteNumberField(writer, L"filesB", p.filesBanned);
  WriteTextField(writer, L"infoUrl", p.infoUrl);
  WriteBoolField(writer, L"SourceL", p.localSource);
  WriteTextField(writer, L"warnU", p.warningUrl);
  WriteTextField(writer, L"warnM", p.warningMessage);
  writer.EndElement();
}

bool CScoreboardStorageReport::ReadXml(const XMLElement& object) {
  bytesPerSecond = ReadCounter32(object, L"bps");
  percent = ReadCounter32(object, L"perc");
  filesCompleted = ReadNumberField(object, L"filesC");
  filesTotal = ReadNumberField(object, L"filesT");
  bytesCompleted = ReadNumberField(object, L"bytesC");
  bytesTotal = ReadNumberField(object, L"bytesT");
  bytesLeft = ReadNumberField(object, L"bytesL");
  secondsLeft = ReadNumberField(object, L"SecsL");
  filesLeft = ReadNumberField(object, L"filesL");
  syncRequired = ReadBoolField(object, L"SyncReq");
  alive = ReadBoolField(object, L"alive");
  XMLElement params = object.FindChild(L"StorParams");
  if (!params.IsEmpty()) {
    CStorageParams& p = storageParams;
    // Every field is assigned once the element exists, so a figure left out because it was 0
    // replaces an older value with 0.
    p.bytesTotal = ReadNumberField(params, L"bytesT");
    p.bytesTotalOffline = ReadNumberField(params, L"bytesTO");
    p.bytesStored = ReadNumberField(params, L"bytesS");
    p.bytesStoredOffline = ReadNumberField(params, L"bytesSO");
    p.filesTotal = ReadNumberField(params, L"filesT");
    p.filesTotalOffline = ReadNumberField(params, L"filesTO");
    p.filesStored = ReadNumberField(params, L"filesS");
    p.filesStoredOffline = ReadNumberField(params, L"filesSO");
    p.secsToNextUpload = ReadNumberField(params, L"secsToNextUpload");
    p.filesBanned = ReadNumberField(params, L"filesB");
    p.infoUrl = ReadTextField(params, L"infoUrl");
    p.localSource = ReadBoolField(params, L"SourceL");
    p.warningUrl = ReadTextField(params, L"warnU");
    p.warningMessage = ReadTextField(params, L"warnM");
  }
  // AddActiveFile appends, so without this a second read into the same object would keep the
  // previous rows. It also drops prepared rows, which would otherwise be written again beside the
  // ones just read.
  ClearActiveFiles();
  WalkRecords(object.FindChild(L"FilesA"), [this](const XMLElement& rec) {
    AddActiveFile(ReadTextField(rec, L"name"), ReadNumberField(rec, L"bytesTran"), ReadNumberField(rec, L"fileSz"),
                  ReadCounter32(rec, L"perc"), ReadTextField(rec, L"stat"));
  });
  completedFiles.clear();
  WalkRecords(object.FindChild(L"FilesC"), [this](const XMLElement& rec) {
    AddCompletedFile(ReadTextField(rec, L"name"), ReadNumberField(rec, L"fileSz"));
  });
  return true;
}
