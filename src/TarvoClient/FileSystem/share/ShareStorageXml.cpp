// Share-info documents: the generator shared by the file database and the documents sent to the
// server, the xml-generation state's action that decides whether and what to send and hands the
// document to the server connection, and the server's answer.
#include <ctime>
#include <stdexcept>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "FileSystem/FileScanner.h"
#include "FileSystem/ShareInfoDocument.h"
#include "FileSystem/ShareinfoFilterIterator.h"
#include "FileSystem/share/ShareStorage.h"
#include "config/TarvoClientSettings.h"
#include "protocol/ServerOutlet.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "windows.h"

namespace {

// Stops at the first node the server has not been told about.
class DirtySearchIterator : public NodeIterator {
 public:
  void Visit(Node* node) override {
    if (node->GetRecStatus() == REC_STORED) return;
    m_found = true;
    m_stop = true;
  }
  bool m_found = false;
};

// Writes one share-info document to the file (replaced only once it is whole); GenerateXML's result,
// false when the file could not be written (logged as failure + the error, and a failed check).
bool WriteDocumentFile(ShareStorage& engine, const std::wstring& path, bool changesOnly, const wchar_t* failure) {
  try {
    CSecureUtf8Stream out(path);
    CXmlWriter writer(out, false, true);
    const bool written = engine.GenerateXML(writer, changesOnly, true);
    out.Close();
    return written;
  } catch (const std::exception& error) {
    LogClient("XXX").Info(failure + _S2W(error.what()));
    Check(false, "FALSE", __LINE__, "ShareStorageXml");
    return false;
  }
}

}  // namespace

bool ShareStorage::GenerateXML(CXmlWriter& writer, bool changesOnly, bool forServer) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  ShareInfoDocumentSource source;
  source.sequence = UsableShareInfoSequence(m_requests.GetSequence());
  source.version = settings ? settings->GetLocalVersion() : std::wstring();
  source.protocol = settings ? settings->GetProtocolVersion() : std::wstring(L"418");
  for (const auto& [path, storage] : m_storages) source.tableOrder.push_back(storage.get());
  IncludedFolderMap folders;
  if (CTarvoBackupConfiguration* configuration = ServiceBackupConfiguration()) configuration->GetIncludedFolders(folders);
  for (const auto& [name, path] : folders) source.included.emplace_back(path, FindStorage(path));
  source.keepRunning = [this] { return IsThreadRunning(); };
  return WriteShareInfoDocument(writer, source, changesOnly, forServer);
}

void ShareStorage::SendShareInfo() {
  TARVO_CHECK_THREAD(m_workerThread, "ShareStorage::SendShareInfo");
  // A sequence that cannot name a file counts as none: the server gets a complete document.
  const std::wstring sequence = UsableShareInfoSequence(m_requests.GetSequence());
  const bool validSequence = CShareInfoSequence::IsValid(sequence);
  if (!validSequence) m_SyncMode = sm_Init;
  m_log.Trace(L"GenerateShareInfo, syncMode = " + SyncModeName(m_SyncMode) + L", sync_state = " +
              SyncStateName(m_syncState));
  // A search that found every node stored still holds below when nothing is sent in between: a tree
  // of thousands is walked once a report, not twice.
  const bool searched = !IsSyncDirty();
  const bool dirtyNodes = searched && HasDirtyNodes();
  if (dirtyNodes) MarkSyncDirty(L"dirtySearch");
  bool send = false;
  if (IsSyncDirty()) {
    if (RunShareInfoFilter()) {
      m_log.Trace(L"sync dirty AND filter OK -- will send shareinfo");
      send = true;
    } else {
      m_log.Trace(L"sync dirty AND filter !OK -- acting like no data modified");
    }
  }
  bool sharesChanged = false;
  bool onlineChanged = false;
  ReconcileShares(sharesChanged, onlineChanged);
  if (sharesChanged || onlineChanged) send = true;

  const std::wstring database = m_xmlFilename.empty() ? GetDatabasePath() : m_xmlFilename;
  bool produced = send;
  std::wstring changeFile;
  if (send) {
    MarkSyncDirty(L"SS:GSI:1");
    changeFile = ShareInfoChangeFileName(database, sequence);
    if (validSequence) {
      produced = WriteDocumentFile(*this, changeFile, true, L"diff write failed: ");
      if (!produced) {
        EndSyncNoChange();
        DeleteOwnerOnlyFile(changeFile);
      }
    }
  }
  if (m_SyncMode == sm_Update) {
    if (!produced) {
      const bool foundStored = searched && !dirtyNodes && !send;
      if (!foundStored && HasDirtyNodes())
        m_log.Trace(L"SendShareInfo - dirty nodes exist");
      else
        ClearSyncDirty(L"SS:GSI:2");
      SetSyncState(SS_NORMAL_RUNNING, L"SS:GSI:2a");
      m_log.Net(L"SendShareInfo - Nothing to do");
      return;
    }
    m_log.Debug(L"Share info or folder content modified ");
  }
  PurgeMarkedStorages();

  std::wstring sendFile = changeFile;
  if (m_SyncMode != sm_Update || !validSequence) {
    const std::wstring completeFile = ShareInfoCompleteFileName(database);
    // Below Trace the replaced change document goes; at Trace and Net it stays to be looked at.
    if (!LogLevelEnabled(5) && !changeFile.empty()) DeleteOwnerOnlyFile(changeFile);
    WriteDocumentFile(*this, completeFile, false, L"full write failed: ");
    sendFile = completeFile;
  }

  FolderBrowser::FileInfo info;
  if (sendFile.empty() || !FolderBrowser::GetFileInfo(info, sendFile)) {
    Check(false, _W2S(L"Generated file does not exist \"" + sendFile + L"\"").c_str(), __LINE__, "ShareStorageXml");
    SetSyncState(SS_NORMAL_RUNNING, L"SS:GSI:3");
    MarkSyncDirty(L"SS:GSI:3a");
    return;
  }
  m_log.Debug(L"Start sending shareinfo file \"" + sendFile + L"\" - (" + std::to_wstring(info.size) + L" bytes)");
  m_sendingFile = sendFile;
  SetSyncState(SS_XML_GENERATION_COMPLETED, L"SS:GSI:3");
  m_log.Debug(L"Start sending shareinfo file \"" + sendFile + L"\"");
  CTarvoMessage message(cl_share_info);
  message.AssociateTemporaryFile(sendFile);
  message.SetPriority(2);
  message.Validate();
  // The answer is awaited before the message can go out: a quick server's answer finds it pending.
  SetPendingShareInfo(message.GetMessageId());
  if (SendToServer(message)) {
    m_lastSendTime = static_cast<int64_t>(std::time(nullptr));
    MarkSyncDirty(L"Post");
    m_log.Debug(message.Describe(true, false));
    SetSyncState(SS_SYNCING, L"SS:GSI:5");
  } else {
    SetPendingShareInfo(0);
    // A compressed copy made for the message goes with it; the document stays beside the database
    // until the next one replaces it.
    if (message.GetFileName() != sendFile) message.DeleteTemporaryFile();
    SetSyncState(SS_NORMAL_RUNNING, L"SS:GSI:6");
  }
}

bool ShareStorage::RunShareInfoFilter() {
  LogClient("FIL").Trace(L"Filtering...");
  m_filter.ClearDirty();
  ShareinfoFilterIterator pass(m_filter);
  ApplyNodeIterator(pass);
  m_filter.UpdateDirtyRules();
  return pass.Conclude();
}

bool ShareStorage::HasDirtyNodes() {
  // With every node of the process stored there is none to find: a tree of thousands is not walked
  // every few seconds for nothing.
  if (Node::UnsettledCount() == 0) return false;
  DirtySearchIterator search;
  ApplyNodeIterator(search);
  return search.m_found;
}

void ShareStorage::PurgeMarkedStorages() {
  CFileScanner* scanner = CFileScanner::GetInstance();
  for (auto entry = m_storages.begin(); entry != m_storages.end();) {
    if (!entry->second->m_markedForDeletion || (scanner && scanner->IsScanRegistered(entry->first))) {
      ++entry;
      continue;
    }
    m_watcher.EndWatch(entry->first);
    entry = m_storages.erase(entry);
  }
}

void ShareStorage::SettleReportedShares() {
  for (const auto& [path, storage] : m_storages)
    if (!storage->m_markedForDeletion) storage->AfterUpdate();
}

void ShareStorage::EndSyncOK(const std::wstring& sequence) {
  CSLockGuard guard(this);
  m_log.Info(L"EndSyncOK - " + sequence);
  m_requests.SetSequence(sequence);
  RequestSyncState(SS_NORMAL_RUNNING, L"?");
  RequestSyncState(SS_SYNC_COMPLETE_OK, L"?");
}

void ShareStorage::EndSyncFailed() {
  CSLockGuard guard(this);
  m_log.Info(L"EndSyncFailed");
  RequestSyncState(SS_NORMAL_RUNNING, L"SS:L_ESF:2");
  RequestSyncState(SS_SYNC_FAILED, L"SS:L_ESF:2");
}

void ShareStorage::EndSyncNoChange() {
  m_log.Trace(L"EndSyncNoChange");
  ClearSyncDirty(L"SS:ESNC:1");
  SetSyncStateIf(SS_SYNC_REQUESTED, SS_NORMAL_RUNNING, L"SS:ESNC:2");
  SetSyncStateIf(SS_XML_GENERATION, SS_NORMAL_RUNNING, L"SS_ESNC:3");
}

void ShareStorage::SetShareInfoFilter(const std::wstring& xml) {
  XMLElement root;
  if (XMLServices::LoadFromString(xml, root)) m_filter.Load(root);
}
