// The frame's side of its scoreboard subscription: changed scores handed to the user-interface thread
// and the notifications mapped to their effects. Both run on the scoreboard's delivery thread and touch
// no window: what needs the user-interface thread is posted to the frame's window.
#include <memory>
#include <utility>

#include "Core/engine/GlobalRequestQueue.h"
#include "Core/engine/RequestQueue.h"
#include "frame/MainFrame.h"
#include "frame/MainFrameNotices.h"
#include "frame/MainFrameNotificationTable.h"
#include "win_message.h"

namespace {

// Posts the message with the payload; the payload goes to the receiver when the post succeeds and is
// freed here otherwise.
template <class T>
void PostOwnedNotice(HWND frame, UINT message, WPARAM wParam, std::unique_ptr<T> payload) {
  // A null payload posts nothing at all, so a receiver of these messages does not get a null
  // pointer from here.
  if (!payload) return;
  // The call is given get() and ownership is dropped only after success; releasing first would
  // leak the payload whenever the post fails. The receiver may already have freed the object when
  // release() runs, which does no harm because release() only clears the pointer and does not
  // touch the object.
  if (PostFrameNotice(frame, message, wParam, reinterpret_cast<LPARAM>(payload.get()))) payload.release();
}

// Posts the message with a global atom of the text; no atom (an empty or overlong text), no message.
void PostAtomNotice(HWND frame, UINT message, const std::wstring& text) {
  // A global atom is a small number counted system-wide, so the text can travel in LPARAM without
  // a heap block. Windows limits the text to 255 characters.
  ATOM atom = GlobalAddAtomW(text.c_str());
  if (atom == 0) return;
  // A failed post gives the atom's reference back at once. After a successful one the reference is
  // left to the receiver, which has to delete it, or the atom stays in the global table.
  if (!PostFrameNotice(frame, message, 0, static_cast<LPARAM>(atom))) GlobalDeleteAtom(atom);
}

// A watcher error of this engine's side, handed on to the peer engine from the global request queue.
// It goes to the peer alone: delivered here it would come back to the frame and round again.
class ReqWatchErr : public IRequest {
 public:
  // The folder is held by value because Execute runs from the queue, when the parameter list it
  // was read from may already be gone.
  ReqWatchErr(CTarvoScoreboard* scoreboard, int err, std::wstring dir)
      : m_scoreboard(scoreboard), m_err(err), m_dir(std::move(dir)) {}
  void Execute(HANDLE) override {
    // The list lives on the stack and is passed by address, so it ends together with this call.
    CScoreboardParameterList list;
    list.SetString(L"name", L"notify.watcher.error");
    list.SetInt(L"err", m_err);
    list.SetString(L"dir", m_dir);
    m_scoreboard->PostRemoteNotification(&list);
  }
  const char* GetName() override { return "reqWatchErr"; }

 private:
  CTarvoScoreboard* m_scoreboard;
  int m_err;
  std::wstring m_dir;
};

// A server message about a file: its popup is queued from the request queue's worker.
class SyncNotifyServerMessageRequest : public IRequest {
 public:
  SyncNotifyServerMessageRequest(CMainFrame* frame, std::wstring message, std::wstring url, std::wstring linkText,
                                 int timeout, std::wstring image)
      : m_frame(frame),
        m_message(std::move(message)),
        m_url(std::move(url)),
        m_linkText(std::move(linkText)),
        m_timeout(timeout),
        m_image(std::move(image)) {}
  // The stored pointer is compared with g_MainFrame before it is used; when the two differ, the
  // popup is dropped without a trace.
  void Execute(HANDLE) override {
    // The frame of the process, as long as it is still there.
    if (g_MainFrame == m_frame) m_frame->PostPopup(m_message, m_url, m_linkText, m_timeout, m_image);
  }
  const char* GetName() override { return "SyncNotifyServerMessageRequest"; }

 private:
  CMainFrame* m_frame;
  std::wstring m_message;
  std::wstring m_url;
  std::wstring m_linkText;
  int m_timeout;
  std::wstring m_image;
};

// Whether the row's effect reads the notification's parameters.
bool ReadsParameters(FrameNoticeEffect effect) {
  // Only effects whose case in OnScoreboardNotification leaves params alone belong in this list. A
  // new effect falls to the default and gets its parameters read; one listed here by mistake would
  // run on an empty list.
  switch (effect) {
    case FrameNoticeEffect::Nothing:
    case FrameNoticeEffect::Post:
    case FrameNoticeEffect::NewProjects:
    case FrameNoticeEffect::NewMasterProjectFile:
      return false;
    default:
      return true;
  }
}

}  // namespace

// The score belongs to the caller and is only lent for this call, so the window is sent a heap
// copy of its own.
void CMainFrame::OnScoreChanged(const CScoreboardScore& score) {
  PostOwnedNotice(m_hWnd, WM_FRAME_SCORE_CHANGED, 0, std::make_unique<CScoreboardScore>(score));
}

// The table row found by name drives everything: its effect picks the case, its message is the
// number to post, and its parameter is the key of the value to send. A name without a row is
// ignored.
void CMainFrame::OnScoreboardNotification(const CScoreboardNotification& envelope) {
  const FrameNoticeRow* row = FindFrameNoticeRow(envelope.GetName());
  if (row == nullptr) return;
  CScoreboardParameterList params;
  // An object that cannot be read is reported by GetObject; the row then runs on empty parameters.
  if (ReadsParameters(row->effect) && !envelope.GetObject(params)) params = CScoreboardParameterList();
  // A row may have a null parameter, and building a std::wstring from a null pointer is undefined,
  // so null becomes an empty key.
  const std::wstring parameter = row->parameter ? row->parameter : L"";
  const HWND frame = m_hWnd;
  switch (row->effect) {
    case FrameNoticeEffect::Nothing:
      break;
    case FrameNoticeEffect::Post:
      PostFrameNotice(frame, row->message, 0, 0);
      break;
    case FrameNoticeEffect::PostList:
      // params dies when this method returns, while the message is handled later on another
      // thread; hence the copy on the heap.
      PostOwnedNotice(frame, row->message, 0, std::make_unique<CScoreboardParameterList>(params));
      break;
    case FrameNoticeEffect::PostString:
      PostOwnedNotice(frame, row->message, 0, std::make_unique<std::wstring>(params.GetString(parameter)));
      break;
    case FrameNoticeEffect::PostAtom:
      PostAtomNotice(frame, row->message, params.GetString(parameter));
      break;
    case FrameNoticeEffect::PostNumber:
      // The number itself travels in lParam, so there is nothing to free. Widening keeps the sign:
      // -1 arrives as -1 on 64-bit Windows as well.
      PostFrameNotice(frame, row->message, 0, static_cast<LPARAM>(params.GetInt(parameter)));
      break;
    case FrameNoticeEffect::PostFlag:
      PostFrameNotice(frame, row->message, 0, params.GetBool(parameter) ? 1 : 0);
      break;
    case FrameNoticeEffect::PostNumberTwice: {
      int value = params.GetInt(parameter);
      // Going through LPARAM first makes the signed widening explicit: -1 fills WPARAM with set
      // bits, and a cast back to int gives -1 again.
      PostFrameNotice(frame, row->message, static_cast<WPARAM>(static_cast<LPARAM>(value)), static_cast<LPARAM>(value));
      break;
    }
    case FrameNoticeEffect::PostMessageBox:
      // The box type goes in wParam and the owned text in lParam, so the receiver frees only the
      // text.
      PostOwnedNotice(frame, row->message, static_cast<WPARAM>(static_cast<LPARAM>(params.GetInt(L"type"))),
                      std::make_unique<std::wstring>(params.GetString(parameter)));
      break;
    case FrameNoticeEffect::PostProxyError: {
      auto record = std::make_unique<CProxyErrorRecord>();
      record->code = params.GetInt(L"ErrorCode");
      record->message = params.GetString(L"ErrorMessage");
      // The record is filled before it is moved into the post, because from then on the
      // user-interface thread may be reading or freeing it.
      PostOwnedNotice(frame, row->message, 0, std::move(record));
      break;
    }
    case FrameNoticeEffect::PostModelessWarning: {
      auto record = std::make_unique<CModelessWarningRecord>();
      record->text = params.GetString(L"text");
      record->id = params.GetString(L"id");
      record->silent = params.GetBool(L"silent");
      PostOwnedNotice(frame, row->message, 0, std::move(record));
      break;
    }
    case FrameNoticeEffect::PostStorageTotals: {
      auto totals = std::make_unique<CStorageTotals>();
      // The totals are read as 64-bit values, since a byte count leaves the range of an int at 2
      // GB.
      totals->totalBytes = params.GetInt64(L"total-bytes");
      totals->storedBytes = params.GetInt64(L"stored-bytes");
      totals->totalFiles = params.GetInt64(L"total-files");
      totals->storedFiles = params.GetInt64(L"stored-files");
      PostOwnedNotice(frame, row->message, 0, std::move(totals));
      break;
    }
    case FrameNoticeEffect::ServerMessage:
      // Only the exact delivery "load-url" takes the atom route, sending the text under the row's
      // key. Any other value, a missing one included, shows the message as a popup.
      if (params.GetString(L"message-delivery") == L"load-url") {
        PostAtomNotice(frame, row->message, params.GetString(parameter));
      } else {
        ShowServerMessage(params.GetString(L"msg"), params.GetString(L"url"), params.GetString(L"link-text"),
                          params.GetInt(L"timeout"), params.GetString(L"image-url"), params.GetString(L"fileid"));
      }
      break;
    case FrameNoticeEffect::PrintPopup:
      PostPrintComplete(params.GetString(L"user"), params.GetString(L"file"));
      break;
    case FrameNoticeEffect::DownloadPopup:
      PostDownloadComplete(params.GetString(L"file"));
      break;
    case FrameNoticeEffect::RestoreCompletePopup:
      PostRestoreComplete(params.GetString(L"path"), params.GetString(L"restoreName"), params.GetInt64(L"bytes"),
                          params.GetInt64(L"files"));
      break;
    case FrameNoticeEffect::RestoreCancelledPopup:
      PostRestoreCancelled(params.GetString(L"path"), params.GetString(L"restoreName"),
                           params.GetInt64(L"filesRequested"), params.GetInt64(L"filesRestored"));
      break;
    case FrameNoticeEffect::RestoreFailedPopup:
      PostRestoreFailed(params.GetString(L"path"), params.GetString(L"restoreName"),
                        params.GetInt64(L"filesRequested"), params.GetInt64(L"filesRestored"));
      break;
    case FrameNoticeEffect::LargeStoreBeginPopup:
      PostLargeStoreBegin(params.GetInt64(L"bytes"), params.GetInt64(L"files"));
      break;
    case FrameNoticeEffect::LargeStoreEndPopup:
      PostLargeStoreEnd(params.GetInt64(L"bytes"), params.GetInt64(L"files"));
      break;
    case FrameNoticeEffect::StorageErrorPopup:
      PostStorageError(params.GetString(L"url"));
      break;
    case FrameNoticeEffect::UpgradeMessagePopup:
      PostUpgradeMessage(params.GetInt64(L"minutes.upgrade.timeout"), params.GetString(L"string.upgrade.linkurl"),
                         params.GetString(L"string.upgrade.linktext"), params.GetString(L"string.upgrade.message"));
      break;
    case FrameNoticeEffect::DebugBalloonPopup:
      PostDebugBalloon(params.GetString(L"msg"));
      break;
    case FrameNoticeEffect::NewProjects:
      PostNewProjects();
      break;
    case FrameNoticeEffect::FilePlaced:
      // The recent list is changed right here on the delivery thread and no message is posted, so
      // other users of m_recentCompleted must expect writes from this thread.
      m_recentCompleted.Add(params.GetString(parameter));
      break;
    case FrameNoticeEffect::WatcherError:
      // Without a scoreboard there is no way to the peer, and the error is not queued.
      if (CTarvoScoreboard* scoreboard = Scoreboard()) {
        PostGlobalRequest(new ReqWatchErr(scoreboard, params.GetInt(L"err"), params.GetString(L"dir")));
      }
      break;
    case FrameNoticeEffect::BetaUpdate:
      // The address and version are stored before the host is asked to check, so they are in place
      // when the check begins. The check is requested even when no actions are registered.
      if (IFrameNoticeActions* actions = GetFrameNoticeActions()) {
        actions->StorePendingUpgrade(params.GetString(L"url"), params.GetString(L"verString"));
      }
      if (m_host) m_host->CheckForUpdate(nullptr);
      break;
    case FrameNoticeEffect::NewMasterProjectFile:
      // The two steps do not depend on each other: a missing host skips the registration but the
      // folder change is still announced.
      if (m_host) m_host->RegisterOfficeCloudStorage(true);
      if (IFrameNoticeActions* actions = GetFrameNoticeActions()) actions->NotifyProjectsFolderChanged();
      break;
  }
}

void CMainFrame::ShowServerMessage(const std::wstring& message, const std::wstring& url, const std::wstring& linkText,
                                   int timeout, const std::wstring& image, const std::wstring& fileId) {
  // The file id only chooses the route and is not passed on. Without one the popup is posted
  // directly on the calling thread; with one it goes through the request queue.
  if (fileId.empty()) {
    PostPopup(message, url, linkText, timeout, image);
    return;
  }
  // The request copies the texts, as the references may end with the caller before the queue runs
  // it.
  PostGlobalRequest(new SyncNotifyServerMessageRequest(this, message, url, linkText, timeout, image));
}
