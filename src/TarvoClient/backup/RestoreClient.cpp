/*
 * Passes restore notifications from the scoreboard to the status page registered under the
 * restore's id. Start subscribes; OpenPage runs the installed factory, and the new page enters
 * m_pages through RegisterPage, where OnScoreboardNotification looks it up. Pages delete
 * themselves on HideDialog(true), so closing takes them out of the map first, and m_lock is held
 * while a notification is handed over.
 */
#include "backup/RestoreClient.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "backup/RestoreRecord.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"

namespace {

std::atomic<CRestoreClient*> g_restoreClient{nullptr};

std::mutex g_pageFactoryLock;
CRestoreClient::PageFactory g_pageFactory;  // under g_pageFactoryLock

}  // namespace

CRestoreClient::CRestoreClient(CServiceEngineBase* owner, CTarvoScoreboard* scoreboard)
    : CTarvoEngineForClients(owner, L"CRestoreClient"), m_scoreboard(scoreboard) {
  g_restoreClient = this;
}

CRestoreClient::~CRestoreClient() {
  OnShutdown();
  CRestoreClient* self = this;
  // Clears the pointer only if it still names this client, so one constructed later stays
  // registered.
  g_restoreClient.compare_exchange_strong(self, nullptr);
}

CRestoreClient* CRestoreClient::Instance() { return g_restoreClient; }

void CRestoreClient::SetPageFactory(PageFactory factory) {
  std::lock_guard<std::mutex> guard(g_pageFactoryLock);
  g_pageFactory = std::move(factory);
}

void CRestoreClient::Start() {
  if (m_scoreboard && !m_subscribed) {
    m_scoreboard->Subscribe(this);
    m_subscribed = true;
  }
}

void CRestoreClient::OnShutdown() {
  // The flag is set only when there is a scoreboard, so no null test is needed. It also lets the
  // destructor repeat the shutdown without unsubscribing twice.
  if (m_subscribed) m_scoreboard->Unsubscribe(this);
  m_subscribed = false;
  CloseAllPages();
}

void CRestoreClient::RegisterPage(int restoreId, IRestoreStatusPage* page) {
  CSLockGuard guard(m_lock);
  m_pages[restoreId] = page;
}

void CRestoreClient::OpenPage(HWND parent, int restoreId, const std::wstring& path) {
  {
    CSLockGuard guard(m_lock);
    auto found = m_pages.find(restoreId);
    if (found != m_pages.end()) {
      // Called under m_lock, so ClosePage cannot take the page away in the middle of the call.
      found->second->ResetStartTime();
      return;
    }
  }
  // Made without the lock: the page registers itself (RegisterPage) while its window is set up.
  PageFactory factory;
  {
    std::lock_guard<std::mutex> guard(g_pageFactoryLock);
    // Copied so that the factory runs without this lock held; replacing it meanwhile does not
    // affect the window being made.
    factory = g_pageFactory;
  }
  if (factory) factory(parent, restoreId, path);
}

void CRestoreClient::ClosePage(int restoreId) {
  IRestoreStatusPage* page = nullptr;
  {
    CSLockGuard guard(m_lock);
    auto found = m_pages.find(restoreId);
    if (found == m_pages.end()) return;
    page = found->second;
    m_pages.erase(found);
  }
  // Out of the map first: no record reaches it while it goes.
  page->HideDialog(true);
}

void CRestoreClient::CloseAllPages() {
  std::map<int, IRestoreStatusPage*> pages;
  {
    CSLockGuard guard(m_lock);
    // The swap empties the map in one step and leaves HideDialog to run unlocked. A ClosePage for
    // the same id then finds nothing, so the page is not destroyed twice.
    pages.swap(m_pages);
  }
  for (const auto& [id, page] : pages) page->HideDialog(true);
}

void CRestoreClient::CloseAllPagesWhenOffline(bool online) {
  if (!online) CloseAllPages();
}

void CRestoreClient::ShowAllPages() {
  CSLockGuard guard(m_lock);
  for (const auto& [id, page] : m_pages) page->ShowDialog();
}

bool CRestoreClient::HasPage(int restoreId) { return FindPage(restoreId) != nullptr; }

// The lock ends with the call, so the pointer is good only until the page is closed.
IRestoreStatusPage* CRestoreClient::FindPage(int restoreId) {
  CSLockGuard guard(m_lock);
  auto found = m_pages.find(restoreId);
  return found == m_pages.end() ? nullptr : found->second;
}

void CRestoreClient::OnScoreboardNotification(const CScoreboardNotification& envelope) {
  const std::wstring& name = envelope.GetName();
  if (name == L"RestoreRecord") {
    CRestoreRecord record;
    if (!envelope.GetObject(record)) return;
    CSLockGuard guard(m_lock);
    auto found = m_pages.find(record.restoreId);
    // Holding the lock until the record is queued keeps ClosePage from destroying the page first.
    if (found != m_pages.end()) found->second->QueueRecord(record);
    return;
  }
  RestoreEnd end;
  if (name == L"notify.restore_complete") end = RestoreEnd::Completed;
  else if (name == L"notify.restore_failed") end = RestoreEnd::Failed;
  else if (name == L"notify.restore_cancelled") end = RestoreEnd::Cancelled;
  else return;
  CScoreboardParameterList list;
  envelope.GetObject(list);
  CSLockGuard guard(m_lock);
  auto found = m_pages.find(list.GetInt(L"id"));
  if (found != m_pages.end()) found->second->PostFinalState(end);
}
