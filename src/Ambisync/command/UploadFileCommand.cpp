/*
 * Uploads one item's file: it takes an upload slot, has the host make a cached copy, asks the
 * server where needed what it already holds, has the host push the copy and records the result.
 * m_Status carries the state between calls; Step moves it on when the scheduler runs the command,
 * OnFileResponse on the host's answers, OnCommit and OnError on the server's. A plain run goes
 * through STOPPED, CACHE_FILE, CACHED, READY_TO_PUSH and PUSH_FILE. Size, time and hashes are kept
 * from the cached copy, so what is recorded at the end describes what was sent, not what the file
 * has become since.
 */
#include "command/UploadFileCommand.h"

#include <exception>

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "command/CachingErrorList.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/CommandFactory.h"
#include "command/CommandKinds.h"
#include "command/UpdateScheduler.h"
#include "db/CoreClient.h"
#include "db/Sqlite3x.h"
#include "db/SyncDatabase.h"
#include "db/SyncItemStatus.h"
#include "db/TableRecords.h"
#include "store/ProgressManager.h"
#include "store/SyncStore.h"
#include "store/TransferMonitor.h"
#include "windows/FileEntry.h"

namespace tarvo::sync {

namespace {

// The parameter's text, empty when it is absent.
std::string UploadParameter(const ParameterMap& parameters, const char* name) {
  const auto found = parameters.find(name);
  return found == parameters.end() ? std::string() : found->second;
}

// The parameter's text, null when it is absent.
const std::string* OptionalUploadParameter(const ParameterMap& parameters, const char* name) {
  const auto found = parameters.find(name);
  return found == parameters.end() ? nullptr : &found->second;
}

// Lets an empty hash be passed on as no hash. The pointer refers to the argument itself, so the
// string must outlive its use.
const std::string* UnlessEmpty(const std::string& text) { return text.empty() ? nullptr : &text; }

}  // namespace

const char* CUploadFileCommand::Name() const { return kinds::UploadFileCommand; }

// Uses the factory's own test for this kind of command, so the command gives up under the same
// condition under which it would not be created. A kind the factory does not know counts as not
// needed.
bool CUploadFileCommand::NeedsUpload(CCommandContext& context) {
  const int32_t index = CCommandFactory::IndexOfName(kinds::UploadFileCommand);
  return index >= 0 && CCommandFactory::CommandForIndex(index).test(&context);
}

// An item with a server file id replaces the content of an existing file; one without creates a
// new file there.
int32_t CUploadFileCommand::NeededPermission(const CSyncItem& item) {
  return item.HasSrvFileId() ? PERM_UPDATE : PERM_CREATE;
}

// Runs in a transaction of its own and commits before returning, so the cleared mark is stored
// before the caller decides whether to retry.
void CUploadFileCommand::ClearUploadFlag(CCommandContext& context, CSyncItem& item) {
  sqlite3x::sqlite3_transaction transaction(*context.Engine().Database());
  context.Engine().Store()->ClearUploading(item);
  transaction.commit();
}

void CUploadFileCommand::AbortPush(CCommandContext& context) {
  // m_Path is the path the copy was requested under, not the item's present one: after a rename
  // the host still knows the transfer by the old path. Without a host nothing is sent.
  if (CAmbisyncCoreClient* host = context.Engine().CoreClient()) host->AbortPush(static_cast<uint64_t>(m_ItemId), m_Path);
}

void CUploadFileCommand::NotifyUploadFinished(CCommandContext& context, bool failed) {
  const uint64_t id = static_cast<uint64_t>(m_ItemId);
  context.Engine().Transfers().NotifyUploadFinished(id, m_ItemId, static_cast<uint64_t>(m_Size), failed ? 1 : 0);
}

// ---- waking and the steps

void CUploadFileCommand::Wake(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  CSyncStore* store = context.Engine().Store();
  if (!item || store == nullptr) {
    Finish();
    return;
  }
  CUpdateScheduler& scheduler = context.Engine().Scheduler();
  // A slot is taken from these two states alone. In the later states a second wake must not go
  // through admission again, or a full set of slots would stop an upload already admitted.
  if (m_Status == STATUS_IDLE || m_Status == STATUS_WAIT_SLOT) {
    if (!store->IsParentFolderValid(*item)) {
      Finish();
      return;
    }
    // With 50 slots taken the command waits; with 49 it takes the last one. A command already in
    // STATUS_WAIT_SLOT is not parked again, so it stands in the queue once and keeps its place.
    if (scheduler.UploadSlotsTaken() >= CUpdateScheduler::kUploadSlots) {
      if (m_Status == STATUS_IDLE) {
        m_Status = STATUS_WAIT_SLOT;
        scheduler.Park(*this);
      }
      return;
    }
    m_Status = STATUS_STOPPED;
    scheduler.AcquireUploadSlot(*this);
  }
  WakeNow();
  // A wake can mean that the file has changed, so a copy that is ready but not yet pushed is given
  // up and the next step asks for a new one.
  if (m_Status == STATUS_READY_TO_PUSH) m_Status = STATUS_STOPPED;
  // An empty file may be one whose copying has just begun, so its first step is put off instead of
  // being run at once.
  if (item->GetSize() == 0) {
    std::string path;
    store->GetItemPath(*item, path);
    LogInfo("Sync request cache file " + path + " postponed, zero sized initial delay");
    Delay(kZeroSizeDelay);
  }
}

// No exception leaves a step. A step that throws finishes the command, so the scheduler does not
// run it again from a half-changed state.
void CUploadFileCommand::Process(CCommandContext& context) {
  const std::string prefix = std::string(Name()) + " execute: item ID " + std::to_string(m_ItemId);
  try {
    Step(context);
  } catch (const std::exception& error) {
    LogError(prefix + " failed: " + error.what());
    Finish();
  } catch (...) {
    LogError(prefix + " failed: exception");
    Finish();
  }
}

void CUploadFileCommand::Step(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  // Checked before every step, whatever the state: an upload that has lost its reason is called
  // off through AbortTransfer, which also stops a copy or push the host is working on.
  if (!item || item->HasFlag(FLAG_DISABLED) || !NeedsUpload(context)) {
    AbortTransfer(context);
    return;
  }
  CSyncStore& store = *context.Engine().Store();
  // This early check covers new files alone. For a file the server already has, the update
  // permission is checked when the cached copy arrives, and a refusal there waits in
  // STATUS_NOT_PERMITTED instead of ending the command.
  if (!item->HasSrvFileId() && store.GetEffectivePermissions(*item) < PERM_CREATE) {
    store.NotifyPermissionDenied(*item, PERM_CREATE);
    AbortTransfer(context);
    return;
  }
  if (!CheckParentValid(context)) {
    AbortTransfer(context);
    return;
  }
  // A hold (of an abort, or the deadline of a request in flight) that lies in the future is only
  // re-armed.
  ResumeDelay();
  // Still set after ResumeDelay means the time has not come: the state is left as it is. Once the
  // deadline has passed, the switch below treats a request state as timed out.
  if (m_WaitUntil != 0) return;
  switch (m_Status) {
    case STATUS_STOPPED:
      RequestCacheFile(context);
      break;
    case STATUS_CACHE_FILE: {
      std::string path;
      store.GetItemPath(*item, path);
      // On the same path the host is still at work and its answer is awaited. After a rename the
      // request is for a path that no longer holds the file, so it is called off under the old
      // m_Path and the upload starts over.
      if (path == m_Path) {
        Suspend();
      } else {
        LogCritical("Abort request cache file, path changed: " + m_Path + " -> " + path);
        AbortPush(context);
        m_Status = STATUS_STOPPED;
        WakeNow();
      }
      break;
    }
    case STATUS_CACHED:
      PrepareUpload(context);
      break;
    case STATUS_PARTIAL_INFO:
    case STATUS_PUSH_FILE_CHECK:
      // The answer did not come in time: its request slot is free again.
      if (m_MessageId != 0) context.Engine().ForgetRequest(m_MessageId);
      m_MessageId = 0;
      m_WaitUntil = 0;
      // Going back to CACHED keeps the copy: PrepareUpload asks the server again, and the host
      // need not cache the file a second time.
      m_Status = STATUS_CACHED;
      WakeNow();
      break;
    case STATUS_READY_TO_PUSH:
      PushFile(context);
      break;
    case STATUS_PUSH_FILE:
      Suspend();
      break;
    case STATUS_ABORTED:
      // Reached when the abort's hold has run out without an answer from the host and the item
      // needs the upload after all, since otherwise the check at the top would have returned. The
      // upload begins again with a new copy.
      m_Status = STATUS_STOPPED;
      RequestCacheFile(context);
      break;
    case STATUS_NOT_PERMITTED:
      // The slot was given up when permission was refused, so waiting here costs the other uploads
      // nothing.
      if (store.GetEffectivePermissions(*item) < NeededPermission(*item)) {
        Suspend();
      } else {
        // Re-evaluated as a new command: it takes a slot again (or waits for one).
        m_Status = STATUS_IDLE;
        Wake(context);
      }
      break;
    default:
      break;
  }
}

void CUploadFileCommand::RequestCacheFile(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  // Clears the traces of an earlier request, so that an old deadline does not hold up the steps
  // that follow.
  m_MessageId = 0;
  m_WaitUntil = 0;
  std::string path;
  context.Engine().Store()->GetItemPath(*item, path);
  // The recorded size may be out of date, so the disk is asked. If the item says 0 and the file
  // now has 4096 bytes, or cannot be read, copying is taken to be under way and the request is put
  // off; if the disk says 0 too, the empty file is uploaded.
  if (item->GetSize() == 0) {
    SFileEntry entry;
    if (entry.Load(path) != os::SUCCESS || entry.size != 0) {
      LogInfo("Sync request cache file " + path + " postponed, detected copying");
      Delay(kZeroSizeDelay);
      return;
    }
  }
  LogCritical("Sync request cache file ID " + std::to_string(m_ItemId) + ": " + path);
  const uint64_t id = static_cast<uint64_t>(m_ItemId);
  context.Engine().Transfers().NotifyUploadRequested(id, m_ItemId, static_cast<uint64_t>(item->GetSize()));
  if (CAmbisyncCoreClient* host = context.Engine().CoreClient()) {
    host->RequestCacheFile(id, path, item->GetMtime(), item->GetSize());
  }
  Suspend();
  // Kept for two later uses: Step compares it with the item's path to notice a rename, and
  // AbortPush names the transfer by it.
  m_Path = path;
  m_Status = STATUS_CACHE_FILE;
}

// ---- the host's answers

bool CUploadFileCommand::OnFileResponse(CCommandContext& context, EFileResponseType type, os::EStatusCode status,
                                        const ParameterMap& parameters) {
  // False means that the answer is not of a kind this command handles. From here on the result is
  // true, even when the answer does not fit the present state and is ignored.
  if (type != CACHE_RESPONSE && type != UPLOAD_RESPONSE && type != UPLOAD_ABORTED) return false;
  // The name is looked up just for codes within the known range; others are logged as unknown.
  const bool known = status >= os::SUCCESS && status <= os::RESOURCE_UNAVAILABLE;
  LogCritical(std::string("Sync ") + Name() + " process file response: ID " + std::to_string(m_ItemId) +
              " response-type " + ToText(type) + " status " + (known ? os::StatusName(status) : "<UNKNOWN>") +
              " params " + ParametersToString(parameters));
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  if (!item) {
    Finish();
    return true;
  }
  bool ignored = false;
  switch (type) {
    case CACHE_RESPONSE:
      // The copy was asked for before the item came into conflict, so it is not used; the command
      // is woken and its next step looks at the item afresh.
      if (item->HasFlag(FLAG_CONFLICT)) {
        WakeNow();
        ignored = true;
      } else if (m_Status == STATUS_CACHE_FILE) {
        if (status == os::SUCCESS) {
          ProcessCacheResponse(context, parameters);
        } else {
          OnCacheFailed(context, status);
        }
      } else {
        ignored = true;
      }
      break;
    case UPLOAD_RESPONSE:
      if (m_Status == STATUS_PUSH_FILE) {
        if (status == os::SUCCESS) {
          ProcessPushResponse(context, parameters);
        } else {
          OnUploadFailed(context, status, parameters);
        }
      } else if (m_Status == STATUS_ABORTED) {
        // The push may have got through before the abort reached the host, so a success is still
        // processed. An interrupted push is treated as a failed upload, which keeps the upload
        // flag; other failures simply complete the abort.
        if (status == os::SUCCESS) {
          ProcessPushResponse(context, parameters);
        } else if (status == kInterruptedStatus) {
          OnUploadFailed(context, status, parameters);
        } else {
          OnUploadAborted(context);
        }
      } else {
        ignored = true;
      }
      break;
    default:
      // The first check of the method leaves UPLOAD_ABORTED as the one type that gets here.
      if (m_Status == STATUS_PUSH_FILE || m_Status == STATUS_ABORTED) {
        OnUploadAborted(context);
      } else {
        ignored = true;
      }
      break;
  }
  if (ignored) LogInfo("Sync file response ignored, item ID " + std::to_string(m_ItemId));
  return true;
}

void CUploadFileCommand::ProcessCacheResponse(CCommandContext& context, const ParameterMap& parameters) {
  LogInfo("Process cache response: ID " + std::to_string(m_ItemId) + " params " + ParametersToString(parameters));
  m_Status = STATUS_STOPPED;
  ICommandEngine& engine = context.Engine();
  // A copy was made, so an earlier caching error of this item no longer stands.
  engine.CachingErrors().Remove(m_ItemId);
  const std::string* mtimeText = OptionalUploadParameter(parameters, "mtime");
  const std::string* sizeText = OptionalUploadParameter(parameters, "size");
  const std::string* cachedPath = OptionalUploadParameter(parameters, "cached-path");
  if (!mtimeText || !sizeText || !cachedPath) {
    LogError("Invalid push cache response");
    return;
  }
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  CSyncStore& store = *engine.Store();
  // The copy holds the file as of its last change the item knows; a later one moves the change time.
  m_ChangeTime = item->HasChangeTime() ? item->GetChangeTime() : 0;
  const int64_t mtime = ParseInt64(*mtimeText);
  const int64_t size = ParseInt64(*sizeText);
  sqlite3x::sqlite3_transaction transaction(*engine.Database());
  // For example, with 100 bytes recorded and 120 in the copy, the item takes 120. Without the
  // upload flag RequestPartialInfo then asks for no offset, so the new content is not appended to
  // part of the old.
  if (mtime != item->GetMtime() || size != item->GetSize()) {
    // The copy is of a newer state of the file than the item recorded: a fresh upload from 0.
    item->RemoveFlags(FLAG_UPLOAD);
    item->SetMtime(mtime);
    item->SetSize(size);
    store.UpdateItem(*item, NO_SYNC_OPERATION);
    engine.ProgressManager().OnUpdateReceived();
  }
  if (item->HasFlag(FLAG_NOTIFY_RENAME) && !item->HasSrvFileId()) {
    // The new name goes up with the upload.
    item->RemoveFlags(FLAG_NOTIFY_RENAME);
    item->ClearServerName();
  }
  const std::string* signature = OptionalUploadParameter(parameters, "signature");
  const std::string* md5 = OptionalUploadParameter(parameters, "md5");
  // The file was touched but its content is what the server has: nothing is pushed, and the item
  // is committed with the server ids it already holds and the new time and size. This applies to
  // plain dirty items alone; a rejected one goes on to the server.
  if (item->GetStatus() == AGENT_DIRTY && !item->IsContentDifferent(signature, md5)) {
    const std::string digest = signature && !signature->empty() ? *signature : md5 ? *md5 : std::string();
    LogInfo("File signature has not changed, ID " + std::to_string(m_ItemId) + ": " + digest);
    AbortPush(context);
    // The names as they stand: a rename still to be sent stays to be sent.
    store.CommitUpload(*item, item->GetSrvFileId(), item->GetSrvLut(), item->GetServerSideName(), item->GetMtime(),
                       item->GetSize(), m_ChangeTime);
    transaction.commit();
    engine.ProgressManager().OnUpdateReceived();
    FinishAndUpdate(context);
    return;
  }
  const int32_t needed = NeededPermission(*item);
  if (store.GetEffectivePermissions(*item) < needed) {
    // Committed before the notice goes out, so the time and size read from the copy are kept even
    // though the upload is refused.
    transaction.commit();
    store.NotifyPermissionDenied(*item, needed);
    AbortPush(context);
    m_Status = STATUS_NOT_PERMITTED;
    // Permission may be missing for a long time. If the slot were kept, 50 such files would stop
    // every other upload.
    engine.Scheduler().ReleaseUploadSlot(*this);
    Suspend();
    return;
  }
  store.UpdateItem(*item, NO_SYNC_OPERATION);
  transaction.commit();
  m_Status = STATUS_CACHED;
  // The item was brought in line with the copy above, so these are the copy's values. Later
  // requests use them and not the item's, which may change while the upload runs.
  m_Mtime = item->GetMtime();
  m_Size = item->GetSize();
  m_Offset = 0;
  m_CachedPath = *cachedPath;
  m_Metainfo = UploadParameter(parameters, "metainfo");
  m_Md5 = md5 ? *md5 : std::string();
  m_Signature = signature ? *signature : std::string();
  PrepareUpload(context);
}

void CUploadFileCommand::OnCacheFailed(CCommandContext& context, os::EStatusCode status) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  ++m_RetryCount;
  m_Status = STATUS_STOPPED;
  ClearUploadFlag(context, *item);
  // Asked after the upload flag is cleared, since that flag may have been what remained of the
  // need. Without a need there is no retry.
  if (!NeedsUpload(context)) {
    FinishAndUpdate(context);
    return;
  }
  // On every tenth failure, so at 10, 20 and so on, a file that cannot be found has its parent
  // folder scanned again, as the path on record may be out of date. The count also includes failed
  // pushes.
  if (m_RetryCount % 10 == 0 && status == os::FILE_NOT_FOUND) {
    LogInfo("Cache request failed " + std::to_string(m_RetryCount) + "x, try to rescan folder");
    std::string folder;
    context.Engine().Store()->GetParentFolderPath(*item, folder);
    context.Engine().QueueRescan(folder);
    RetryAfterFileError(os::FILE_NOT_FOUND);
    return;
  }
  if (status == os::PERMISSION_NOT_ALLOWED) context.Engine().CachingErrors().Add(m_ItemId);
  RetryAfterFileError(status);
}

void CUploadFileCommand::PrepareUpload(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  CSyncStore& store = *context.Engine().Store();
  // Without a connection, or with the item locked, the copy is kept and the state stays as it is,
  // so the upload can resume from here.
  if (!context.Engine().Scheduler().IsConnected() || store.IsItemLocked(*item)) {
    WaitForConnection();
    return;
  }
  if (!store.IsParentFolderValid(*item)) {
    Finish();
    return;
  }
  // Either call answers true when its request was sent or has to wait for a request slot; in both
  // cases nothing more may be done now. When both answer false there is nothing to ask, and the
  // push starts at once.
  if (RequestPartialInfo(context) || RequestPushFileCheck(context)) return;
  m_Status = STATUS_READY_TO_PUSH;
  PushFile(context);
}

bool CUploadFileCommand::RequestPartialInfo(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  // An offset is worth asking for just when an earlier push was cut, which the flag shows, and the
  // file is above the threshold. A file of exactly the threshold size is sent whole.
  if (!item->HasFlag(FLAG_UPLOAD) || item->GetSize() <= kPartialInfoThreshold) {
    m_Offset = 0;
    return false;
  }
  if (!CanSendRequest(context)) return true;
  ParameterMap parameters;
  // A file the server has no id for yet can be named just by its parent folder and file name.
  if (!item->HasSrvFileId()) {
    const CSmartPtr<CSyncItem>& parent = context.LoadParent();
    parameters["parentid"] = parent && parent->HasSrvFileId() ? parent->GetSrvFileId() : std::string();
    parameters["filename"] = item->GetName();
  } else {
    parameters["fileid"] = item->GetSrvFileId();
  }
  parameters["filesize"] = std::to_string(m_Size);
  parameters["timestamp"] = std::to_string(m_Mtime);
  SendRequest(context, kPartialInfoRequest, "cl_sync_get_partialinfo", parameters);
  m_Status = STATUS_PARTIAL_INFO;
  return true;
}

bool CUploadFileCommand::RequestPushFileCheck(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  // The upload flag left from a push whose answer never came (the link dropped after the file went):
  // the server may hold this content already, so it is asked before anything is sent again.
  if (item->GetStatus() != DIRTY_REJECTED && !item->HasFlag(FLAG_UPLOAD)) {
    // For an item neither rejected nor marked, a parent folder being merged is the remaining
    // reason to ask: the server's folder may already hold the same file.
    const CSmartPtr<CSyncItem>& parent = context.LoadParent();
    if (!parent || !parent->HasFlag(FLAG_MERGE)) return false;
  }
  if (!CanSendRequest(context)) return true;
  CSyncStore& store = *context.Engine().Store();
  const CSmartPtr<CSyncItem>& parent = context.LoadParent();
  ParameterMap parameters;
  parameters["projectid"] = store.GetProjectId(item);
  parameters["parentid"] = parent && parent->HasSrvFileId() ? parent->GetSrvFileId() : std::string();
  // The server's own name: an upload renames nothing.
  parameters["filename"] = item->GetNameOnServer();
  parameters["size"] = std::to_string(m_Size);
  parameters["timestamp"] = std::to_string(m_Mtime);
  if (!m_Metainfo.empty()) parameters["metainfo"] = HexEncode(m_Metainfo);
  if (!m_Md5.empty()) parameters["md5"] = m_Md5;
  if (item->HasSrvFileId()) parameters["fileid"] = item->GetSrvFileId();
  if (item->HasSrvLut()) parameters["lut"] = item->GetSrvLut();
  SendRequest(context, kPushFileCheckRequest, "cl_sync_push_file_check", parameters);
  // Name and file id are kept as they are at the time of the request: the commit records this name
  // even if the item is renamed meanwhile, and IsPushedFileGone compares the item with this id.
  m_Name = item->GetServerSideName();
  m_PushedFileId = FileIdOf(*item);
  m_Status = STATUS_PUSH_FILE_CHECK;
  return true;
}

void CUploadFileCommand::OnCommit(CCommandContext& context, const std::string& response) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  if (m_Status == STATUS_PARTIAL_INFO) {
    // The answer "offset=4096" gives 4096. Any other text gives 0, which sends the whole file.
    const int64_t offset = response.size() >= 7 && response.compare(0, 7, "offset=") == 0
                               ? ParseInt64(response.substr(7))
                               : 0;
    // While the request was out the item may have stopped being dirty; then there is nothing left
    // to upload.
    if (item->GetStatus() == AGENT_DIRTY || item->GetStatus() == DIRTY_REJECTED) {
      m_Offset = offset;
      // What the server holds of the cut upload is known; whether it holds the whole file is asked next.
      if (RequestPushFileCheck(context)) return;
      m_Status = STATUS_READY_TO_PUSH;
      PushFile(context);
    } else {
      Finish();
    }
  } else if (m_Status == STATUS_PUSH_FILE_CHECK) {
    ParameterMap parameters;
    if (!ParseResponse(response, parameters)) {
      LogError("Invalid cl_sync_push_file_check response: " + response);
      return;
    }
    // A positive check is handled like the answer to a push: the server holds the content, so its
    // file id and lut are recorded and no data is sent.
    ProcessPushResponse(context, parameters);
  }
}

void CUploadFileCommand::OnError(CCommandContext& context, ResponseCode code, const std::string&) {
  if (m_Status == STATUS_PARTIAL_INFO) {
    if (HandleReject(context, code)) return;
    const CSmartPtr<CSyncItem>& item = context.GetItem();
    if (item->GetStatus() == AGENT_DIRTY || item->GetStatus() == DIRTY_REJECTED) {
      // Without a known offset the file is sent from its beginning.
      m_Offset = 0;
      m_Status = STATUS_READY_TO_PUSH;
      PushFile(context);
    } else {
      Finish();
    }
  } else if (m_Status == STATUS_PUSH_FILE_CHECK) {
    // A refused check means that the content has to be sent. m_Offset is left alone, so an offset
    // learned from the partial info request just before still counts.
    m_Status = STATUS_READY_TO_PUSH;
    PushFile(context);
  }
}

void CUploadFileCommand::PushFile(CCommandContext& context) {
  // An offset past the end cannot belong to this copy: offset 500 with size 300 becomes 0. An
  // offset equal to the size is kept.
  if (m_Offset > m_Size) m_Offset = 0;
  if (WaitForSibling(context)) return;
  if (!CheckParentValid(context)) return;
  ICommandEngine& engine = context.Engine();
  CSyncStore& store = *engine.Store();
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  const std::string projectId = store.GetProjectId(item);
  // The status stays READY_TO_PUSH on this and the other early returns, so a later step tries the
  // push again with the same copy. An item without a project id is not checked against a quota.
  if (!projectId.empty() && engine.IsProjectOutOfQuota(projectId)) {
    LogInfo("Postpone, project is out of quota");
    Delay(kOutOfQuotaDelay);
    return;
  }
  const CProgressManager& progress = engine.ProgressManager();
  ParameterMap parameters;
  parameters["projectid"] = projectId;
  parameters["parentid"] = store.GetParentServerFileId(*item);
  parameters["filename"] = item->GetNameOnServer();
  parameters["size"] = std::to_string(m_Size);
  parameters["timestamp"] = std::to_string(m_Mtime);
  parameters["offset"] = std::to_string(m_Offset);
  parameters["progress"] =
      std::to_string(progress.PendingUploadCount()) + "/" + std::to_string(progress.PendingUploadBytes());
  if (parameters["parentid"].empty()) {
    // The parent folder is not on the server yet.
    Delay(kNoParentIdDelay);
    return;
  }
  if (!m_Metainfo.empty()) parameters["metainfo"] = HexEncode(m_Metainfo);
  if (!m_Md5.empty()) parameters["md5"] = m_Md5;
  if (item->HasSrvFileId()) parameters["fileid"] = item->GetSrvFileId();
  if (item->HasSrvLut()) parameters["lut"] = item->GetSrvLut();
  // For an item in conflict the request names the server file it conflicts with.
  if (const CSmartPtr<CConflictRecord> conflict = CConflictRecord::Find(*engine.Database(), m_ItemId)) {
    parameters["conflictid"] = conflict->GetFileId();
  }
  const std::string body = BuildRequestXml("cl_sync_push_file", parameters);
  LogCritical("Sync request push file: " + ParametersToString(parameters));
  m_Name = item->GetServerSideName();
  m_PushedFileId = FileIdOf(*item);
  const uint64_t id = static_cast<uint64_t>(m_ItemId);
  engine.Transfers().NotifyUploadStarted(id, m_ItemId, static_cast<uint64_t>(m_Size));
  if (CAmbisyncCoreClient* host = engine.CoreClient()) {
    host->RequestPushFile(id, m_Path, m_CachedPath, m_Offset, body, m_Md5);
  }
  m_Status = STATUS_PUSH_FILE;
  // The mark is stored in the database so that a push whose answer is lost can be recognised
  // later: RequestPartialInfo and RequestPushFileCheck both look for it.
  sqlite3x::sqlite3_transaction transaction(*engine.Database());
  store.MarkUploading(*item);
  transaction.commit();
  // Metainfo goes with one push. A later attempt begins with a new copy, and that cache response
  // brings it again.
  m_Metainfo.clear();
  Suspend();
}

void CUploadFileCommand::ProcessPushResponse(CCommandContext& context, const ParameterMap& parameters) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  const std::string fileId = UploadParameter(parameters, "fileid");
  const std::string lut = UploadParameter(parameters, "lut");
  // The file id of the server's version this item is in conflict with: the late answer of a push made
  // before the conflict (that version went to a row of its own), never this item's.
  const CSmartPtr<CConflictRecord> conflict =
      fileId.empty() ? nullptr : CConflictRecord::Find(*context.Engine().Database(), m_ItemId);
  const bool othersFile = conflict && conflict->GetFileId() == fileId;
  if (othersFile && m_Status == STATUS_PUSH_FILE) {
    // This command's own push is still awaited.
    LogInfo("Sync push answer for file ID " + fileId + " ignored, item ID " + std::to_string(m_ItemId) +
            " does not stand for it");
    return;
  }
  // The state is reset before the answer is judged, yet whether the push had been given up decides
  // what the answer is worth, so the old value is kept.
  const int32_t previous = m_Status;
  m_Status = STATUS_STOPPED;
  if (previous == STATUS_ABORTED && (othersFile || IsPushedFileGone(*item))) {
    // The push was given up because the item no longer stands for the file it went to: what the server
    // took belongs to the row that holds that file now, not to this item, which is uploaded anew.
    LogInfo("Sync push answer for file ID " + fileId + " not recorded, item ID " + std::to_string(m_ItemId) +
            " no longer stands for it");
    ClearUploadFlag(context, *item);
    NotifyUploadFinished(context, true);
    FinishAndUpdate(context);
    return;
  }
  // An answer without both values can still be good: with error=EXISTS and an item that already
  // has a file id, the code goes on to the commit below. With any other error the command
  // finishes.
  if (fileId.empty() || lut.empty()) {
    // Accepted only when the server holds this content already.
    if (UploadParameter(parameters, "error") != "EXISTS") {
      LogError("Invalid push file response");
      Finish();
      return;
    }
    if (fileId.empty() && !item->HasSrvFileId()) {
      // A file the agent never had an id for cannot be in sync without one: later deletes and renames
      // would never reach the server. It stays dirty until the server's copy is merged with it (or the
      // next attempt gets an id).
      LogInfo("Sync push file exists on the server, no file ID for item ID " + std::to_string(m_ItemId) +
              ": stays dirty");
      NotifyUploadFinished(context, true);
      DelayProcessing(kExistsWithoutIdHold);
      return;
    }
  }
  sqlite3x::sqlite3_transaction transaction(*context.Engine().Database());
  // Hashes and upload result are written in one transaction, so the item cannot be left marked as
  // sent with the hashes of older content. Time and size are those of the pushed copy.
  item->SetContentHashes(UnlessEmpty(m_Signature), UnlessEmpty(m_Md5));
  context.Engine().Store()->CommitUpload(*item, fileId, lut, m_Name, m_Mtime, m_Size, m_ChangeTime);
  transaction.commit();
  FinishAndUpdate(context);
  NotifyUploadFinished(context, false);
}

void CUploadFileCommand::OnUploadFailed(CCommandContext& context, os::EStatusCode status,
                                        const ParameterMap& parameters) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  const std::string* errorText = OptionalUploadParameter(parameters, "error");
  // Null when the host passed no error text; the failure is then judged by the status alone.
  const ResponseCode code = errorText ? LookupResponseCode(*errorText) : nullptr;
  ++m_RetryCount;
  m_Status = STATUS_STOPPED;
  // An interrupted upload keeps the flag: a large file then asks for the part the server holds.
  if (status != kInterruptedStatus) ClearUploadFlag(context, *item);
  NotifyUploadFinished(context, true);
  if (!NeedsUpload(context)) {
    FinishAndUpdate(context);
    return;
  }
  // A server error goes to HandleReject first. The general retry follows when there is no code or
  // HandleReject did not deal with it, so one failure is not scheduled twice.
  if (code == nullptr || !HandleReject(context, code)) RetryAfterFileError(status);
}

void CUploadFileCommand::OnUploadAborted(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  // An item that is still dirty keeps the flag, so the next attempt asks the server what it
  // already holds before sending again.
  if (item->GetStatus() != AGENT_DIRTY) ClearUploadFlag(context, *item);
  const int32_t previous = m_Status;
  m_Status = STATUS_STOPPED;
  if (previous == STATUS_PUSH_FILE) {
    // The host gave up on its own: the next step asks for a new cache copy.
    WakeNow();
  } else {
    FinishAndUpdate(context);
  }
}

// ---- aborts and the link

void CUploadFileCommand::Abort(CCommandContext& context) {
  context.Engine().CachingErrors().Remove(m_ItemId);
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  // Letting the push run avoids sending a file twice when the item is re-evaluated and turns out
  // to need the upload after all.
  if (m_Status == STATUS_PUSH_FILE && item && !IsPushedFileGone(*item)) {
    // The push goes on; the next step aborts it unless the item needs it again.
    Delay(3);
    return;
  }
  // A push of a file that is no longer the item's would write this item's content over the file the
  // server now holds in another row (a conflict's): it is called off at once, nothing more goes.
  AbortTransfer(context);
}

bool CUploadFileCommand::IsPushedFileGone(const CSyncItem& item) const {
  // Both signs are needed: a conflict may leave the id unchanged, and the id may change without a
  // conflict, for example when an item pushed without an id has been given one since.
  return item.HasFlag(FLAG_CONFLICT) || FileIdOf(item) != m_PushedFileId;
}

void CUploadFileCommand::AbortTransfer(CCommandContext& context) {
  if (m_Status == STATUS_ABORTED) {
    // The host's "aborted" answer or upload result finishes the command: until then it is not run.
    Suspend();
    return;
  }
  m_MessageId = 0;
  m_WaitUntil = 0;
  context.Engine().ProgressManager().OnUpdateReceived();
  // Nothing has gone to the server while the host is still copying, so the command can finish
  // without waiting for an answer.
  if (m_Status == STATUS_CACHE_FILE) {
    LogCritical("Abort cache file item ID " + std::to_string(m_ItemId) + " path " + m_Path);
    AbortPush(context);
    Finish();
  } else if (m_Status == STATUS_PUSH_FILE) {
    LogCritical("Abort file push item ID " + std::to_string(m_ItemId) + " path " + m_Path);
    AbortPush(context);
    // A push may already have reached the server, so the command stays alive for a while to
    // receive the result. If none comes and the item needs uploading again, Step starts over after
    // the hold.
    DelayProcessing(kAbortHold);
  } else {
    Finish();
  }
  // Set last, because the branches above still need the old state.
  m_Status = STATUS_ABORTED;
}

void CUploadFileCommand::OnConnected(CCommandContext&) {
  // A push that was running when the link changed is not relied on: the upload starts again with a
  // new copy, and a late answer to the old push no longer fits the state and is ignored.
  if (m_Status == STATUS_PUSH_FILE || m_Status == STATUS_ABORTED) m_Status = STATUS_STOPPED;
  if (m_Status == STATUS_STOPPED || m_Status == STATUS_CACHED || m_Status == STATUS_READY_TO_PUSH) WakeNow();
}

void CUploadFileCommand::OnDisconnected(CCommandContext&) {
  m_MessageId = 0;
  m_WaitUntil = 0;
  // The answer was lost with the link, but the copy is still good: from CACHED the question is
  // asked again once connected. A running copy or push keeps its state here, since those are the
  // host's work.
  if (m_Status == STATUS_PARTIAL_INFO || m_Status == STATUS_PUSH_FILE_CHECK) m_Status = STATUS_CACHED;
}

}  // namespace tarvo::sync
