// The interactive agent's restore client: for every restore the service has opened it keeps one status
// window and feeds it. The service's restore records (the notification "RestoreRecord") reach the window
// of their restore, and the restore manager's end notifications ("notify.restore_complete",
// "notify.restore_cancelled", "notify.restore_failed", parameter "id") tell it how its restore ended.
// The main window opens and closes the windows on the service's notifications, shows them on the user's
// command and closes them all while the agent is offline.
//
//   CRestoreClient::SetPageFactory(makeWindow);   // the user interface installs it
//   client.OpenPage(frame, 7, L"C:\\Restored");    // the window of restore 7, hidden
//   client.ShowAllPages();
//
// The windows live in the user interface; this client knows them through IRestoreStatusPage. Records
// arrive on the scoreboard's thread and are handed over as copies the windows queue; everything else
// comes on the user-interface thread. The client's lock guards the map.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "Core/CSLockable.h"
#include "Core/engine/EngineForServices.h"
#include "scoreboard/Scoreboard.h"

class CRestoreRecord;
class CTarvoScoreboard;
typedef struct HWND__* HWND;

// How a restore ended, as the restore manager reports it.
enum class RestoreEnd { Completed, Cancelled, Failed };

// What the restore client drives of one restore's status window.
class IRestoreStatusPage {
 public:
  virtual ~IRestoreStatusPage() = default;
  virtual void ShowDialog() = 0;
  // Hides the window; with destroy it goes and the page deletes itself.
  virtual void HideDialog(bool destroy) = 0;
  // Any thread: the window applies a copy of the record on its own thread.
  virtual void QueueRecord(const CRestoreRecord& record) = 0;
  // Any thread: the window shows how the restore ended.
  virtual void PostFinalState(RestoreEnd end) = 0;
  // The restore was announced again: its time left shows with the next record.
  virtual void ResetStartTime() = 0;
};

class CRestoreClient : public CTarvoEngineForClients, public IScoreboardNotificationHandler {
 public:
  // Makes the window of a restore (its page registers itself while its window is set up); null: none.
  using PageFactory = std::function<IRestoreStatusPage*(HWND parent, int restoreId, const std::wstring& path)>;

  // scoreboard: the client engine's (borrowed). The process's client from now on.
  CRestoreClient(CServiceEngineBase* owner, CTarvoScoreboard* scoreboard);
  // Closes the windows still open; no longer the process's client.
  ~CRestoreClient() override;
  CRestoreClient(const CRestoreClient&) = delete;
  CRestoreClient& operator=(const CRestoreClient&) = delete;

  // The process's client; null without one.
  static CRestoreClient* Instance();
  // How the windows are made (the user interface's; unset: no window is made).
  static void SetPageFactory(PageFactory factory);

  // Subscribes to the client scoreboard; OnShutdown unsubscribes and closes every window.
  void Start() override;
  void OnShutdown() override;

  // The page of the restore from now on (an earlier one is forgotten).
  void RegisterPage(int restoreId, IRestoreStatusPage* page);
  // A page for the restore, unless one is there already: that one's start time is cleared instead.
  void OpenPage(HWND parent, int restoreId, const std::wstring& path);
  void ClosePage(int restoreId);
  void CloseAllPages();
  void CloseAllPagesWhenOffline(bool online);
  void ShowAllPages();
  bool HasPage(int restoreId);
  IRestoreStatusPage* FindPage(int restoreId);

  void OnScoreChanged(const CScoreboardScore&) override {}
  // "RestoreRecord" to the page of its restore, the end notifications to the page of their "id"; a
  // restore without a page and any other notification are ignored.
  void OnScoreboardNotification(const CScoreboardNotification& envelope) override;

 private:
  CTarvoScoreboard* m_scoreboard;
  bool m_subscribed = false;
  CSLockable m_lock;
  std::map<int, IRestoreStatusPage*> m_pages;  // under m_lock; the pages delete themselves
};
