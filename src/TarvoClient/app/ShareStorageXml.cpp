// Share-info documents: the generator shared by the file database and the documents sent to the
// server, and the server's answer. Sending is still in its least form: the xml-generation state only
// returns to normal-running.
#include "Core/Shutdown.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "app/ShareStorage.h"
#include "config/TarvoClientSettings.h"

namespace {

// Stops at the first node the server has not been told about.
class DirtySearchIterator : public NodeIterator {
 public:
  void Visit(Node* node) override {
    if (node->GetRecStatus() == REC_STORED) return;
    m_found = true;
    // One such node settles the question, so the rest of the trees need not be walked.
    m_stop = true;
  }
  bool m_found = false;
};

}  // namespace

// Writes one desktop element with a share entry for each storage that has something to tell. The
// element is opened and closed even when nothing falls inside it, so the caller must go by the
// result: true when at least one share was written.
bool ShareStorage::GenerateXML(CXmlWriter& writer, bool changesOnly, bool forServer) {
  TimeTool timer;
  timer.Start();
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  writer.StartElement(L"desktop", false);
  writer.WriteAttribute(L"operation", changesOnly ? L"update" : L"init");
  writer.WriteAttribute(L"sequence", m_requests.GetSequence());
  writer.WriteAttribute(L"version", settings ? settings->GetLocalVersion() : std::wstring());
  writer.WriteAttribute(L"protocol", settings ? settings->GetProtocolVersion() : std::wstring(L"418"));
  writer.CloseStartTag();
  bool written = false;
  // Deletions are told only in an update. They are looked for among the storages, not the included
  // folders, because a folder taken out of the backup configuration no longer appears there.
  if (changesOnly) {
    for (const auto& [path, storage] : m_storages) {
      if (!IsThreadRunning()) break;
      Node* root = storage->GetRootNode();
      if (!root || !root->IsObselete()) continue;
      writer.StartElement(L"share", false);
      writer.WriteAttribute(L"name", storage->GetShareName());
      writer.WriteAttribute(L"path", path);
      writer.WriteAttribute(L"type", L"folder");
      writer.WriteAttribute(L"op", L"delete");
      writer.WriteAttribute(L"offline", L"0");
      writer.CloseStartTag();
      writer.EndElement();
      written = true;
    }
  }
  IncludedFolderMap folders;
  if (CTarvoBackupConfiguration* configuration = ServiceBackupConfiguration()) configuration->GetIncludedFolders(folders);
  for (const auto& [name, path] : folders) {
    // A stopping worker ends the list early, but the desktop element is still closed below, so the
    // document stays well formed though it may lack shares.
    if (!IsThreadRunning()) break;
    Storage* storage = FindStorage(path);
    if (!storage) continue;
    // A storage without content is passed over before its generator is asked; one that has content
    // but nothing to write falls through to the trace line.
    if (!storage->HasContent()) {
      m_log.Debug(L"GenerateXML: No ActiveNodes: " + path);
    } else if (storage->GenerateXml(writer, changesOnly, forServer)) {
      written = true;
    } else if (LogLevelEnabled(5)) {
      m_log.Trace(L"GenerateXML: No Changes to: " + path);
    }
  }
  writer.EndElement();
  if (LogLevelEnabled(5)) {
    if (!written)
      m_log.Trace(L"GenerateXml -- NO CHANGES PRODUCED");
    else
      m_log.Trace(std::wstring(changesOnly ? L"GenerateXml CHANGES-ONLY only in " : L"GenerateXml FULL only in ") +
                  std::to_wstring(timer.GetElapsed()) + L" seconds.");
  }
  return written;
}

void ShareStorage::SendShareInfo() { SetSyncState(SS_NORMAL_RUNNING, L"SS:GSI:2a"); }

bool ShareStorage::RunShareInfoFilter() { return true; }

bool ShareStorage::HasDirtyNodes() {
  DirtySearchIterator search;
  ApplyNodeIterator(search);
  return search.m_found;
}

void ShareStorage::PurgeMarkedStorages() {}

// Stores the server's sequence before asking for the new states; GenerateXML writes that sequence
// into the next document. The states are requested in this order, normal running first and then
// the completed sync, both under the engine lock.
void ShareStorage::EndSyncOK(const std::wstring& sequence) {
  CSLockGuard guard(this);
  m_log.Info(L"EndSyncOK - " + sequence);
  m_requests.SetSequence(sequence);
  RequestSyncState(SS_NORMAL_RUNNING, L"?");
  RequestSyncState(SS_SYNC_COMPLETE_OK, L"?");
}

// Asks for the states as EndSyncOK does but leaves the sequence alone, so the next document still
// carries the last one stored.
void ShareStorage::EndSyncFailed() {
  CSLockGuard guard(this);
  m_log.Info(L"EndSyncFailed");
  RequestSyncState(SS_NORMAL_RUNNING, L"SS:L_ESF:2");
  RequestSyncState(SS_SYNC_FAILED, L"SS:L_ESF:2");
}

void ShareStorage::EndSyncNoChange() {
  if (LogLevelEnabled(5)) m_log.Trace(L"EndSyncNoChange");
  ClearSyncDirty(L"SS:ESNC:1");
  // Each call moves the state only from the one it names. From SS_SYNC_REQUESTED the first leads
  // to SS_NORMAL_RUNNING and the second then finds no match; a state other than these two is left
  // as it is.
  SetSyncStateIf(SS_SYNC_REQUESTED, SS_NORMAL_RUNNING, L"SS:ESNC:2");
  SetSyncStateIf(SS_XML_GENERATION, SS_NORMAL_RUNNING, L"SS_ESNC:3");
}

void ShareStorage::SetShareInfoFilter(const std::wstring& xml) {
  XMLElement root;
  // Text that cannot be parsed leaves the present filter in force.
  if (XMLServices::LoadFromString(xml, root)) m_filter.Load(root);
}
