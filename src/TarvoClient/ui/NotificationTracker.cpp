/*
 * Decides which popup, modal message box or registered dialog is shown over the client's frame
 * window. A popup arrives as a PopupSettings record and becomes the current popup; a sticky one is
 * also kept as the raised sticky, which blocks ordinary popups until its time runs out or it is
 * switched off. Popup pictures given as addresses are fetched on worker threads that write only to
 * their own fetch record. The timer tick collects the finished ones, so it has to keep running for
 * pictures to appear and for expired sticky popups to close.
 */
#include "ui/NotificationTracker.h"

#include <ctime>
#include <exception>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "config/DisplayFormats.h"
#include "config/StringTable.h"
#include "config/WebServices.h"
#include "ui/TarvoDialog.h"
#include "ui/UIHelpers.h"
#include "win_crt.h"
#include "win_resource.h"

// The popup's time counts from the making of the record, not from the moment it is shown.
PopupSettings::PopupSettings() : time(static_cast<int64_t>(std::time(nullptr))) {}

CNotificationTracker::CNotificationTracker(CSPopupMessage* popup)
    : m_popup(popup),
      m_clock([] { return static_cast<int64_t>(std::time(nullptr)); }),
      m_boxFactory([](HWND frame) { return new CTarvoMessageBox(frame); }),
      m_fetcher([](const std::wstring& url, CRawBuffer& bytes) {
        // The timeout also matters at shutdown, because the destructor joins each fetch still
        // running.
        return WebServices::ReadUrlLimited(url, bytes, kMaxImageBytes, kImageTimeoutMs);
      }) {
  // The default constructor stamps the present time, so both records are set back to 0, the mark
  // for no popup.
  m_current.time = 0;
  m_raised.ps.time = 0;
}

// The fetches end first: their threads hold raw pointers into m_fetches, and the last harvest may
// still store a new m_iconBitmap, which is deleted after it. That harvest can also draw on the
// popup, so the popup must outlive the tracker.
CNotificationTracker::~CNotificationTracker() {
  WaitForImageFetches();
  if (m_iconBitmap) DeleteObject(m_iconBitmap);
  delete m_current.action;
}

void CNotificationTracker::AttachToFrame(HWND frame) {
  m_frame = frame;
  m_messageBox.reset(m_boxFactory(frame));
}

// --- Popups.

bool CNotificationTracker::IsPopupActive() {
  if (m_current.time == 0) return false;
  int64_t elapsed = Now() - m_current.time;
  return elapsed < 0 || elapsed <= static_cast<int64_t>(static_cast<uint32_t>(m_current.duration));
}

bool CNotificationTracker::IsStickyShowing() {
  return IsPopupActive() && m_raised.active && m_raised.ps.kind == m_current.kind;
}

void CNotificationTracker::SetCurrent(const PopupSettings& settings) {
  // The record passes its action to the popup it becomes; the action of the popup it replaces goes.
  if (m_current.action && m_current.action != settings.action) delete m_current.action;
  m_current = settings;
}

// Takes ownership of the record and its action on each path, so the caller must not touch either
// afterwards.
void CNotificationTracker::ShowPopup(PopupSettings* record) {
  if (!record) return;
  if (IsStickyShowing()) {
    // Nothing is shown while a sticky popup is up; the record and its action go.
    delete record->action;
    delete record;
    return;
  }
  SetCurrent(*record);
  if (record->sticky) {
    StickyPopup raised;
    raised.ps = *record;
    raised.ps.action = nullptr;  // the current popup holds it
    raised.enabled = true;
    raised.active = true;
    raised.ps.time = Now();
    m_raised = raised;
  }
  delete record;
  ShowCurrent();
}

void CNotificationTracker::ShowCurrent() {
  HBITMAP image = LoadPopupImage(m_current.image);
  if (m_popup) m_popup->ShowMessage(m_frame, m_current.duration, m_current.text, m_current.linkText, image);
}

// A string that starts with a positive number is a bitmap number; other non-empty text is taken as
// an address. For an address it returns null at once, and HarvestImageFetches sets the picture
// later.
HBITMAP CNotificationTracker::LoadPopupImage(const CString& image) {
  if (m_iconBitmap) {
    DeleteObject(m_iconBitmap);
    m_iconBitmap = nullptr;
  }
  // Example: popup A starts a fetch with serial 5, then popup B raises the serial to 6. When A's
  // bytes come in, 5 no longer matches and they are dropped instead of appearing on B.
  ++m_imageSerial;  // a picture still on its way belongs to an earlier popup now
  int number = _wtoi(image.c_str());
  if (number > 0) {
    m_iconBitmap = LoadBitmapW(nullptr, MAKEINTRESOURCEW(number));
    return m_iconBitmap;
  }
  if (image.empty()) return nullptr;
  // An address: fetched off the UI thread; the popup shows its default icon until the picture is in.
  auto fetch = std::make_unique<ImageFetch>();
  fetch->serial = m_imageSerial;
  // The pointer stays valid when the unique_ptr moves into m_fetches, and the record is erased
  // only after its thread has been joined.
  ImageFetch* raw = fetch.get();
  std::wstring url = image;
  auto fetcher = m_fetcher;
  fetch->thread = std::thread([raw, url, fetcher] {
    CRawBuffer bytes;
    bool ok = false;
    try {
      ok = fetcher(url, bytes);
    } catch (const std::exception&) {
      ok = false;
    }
    // The lock covers only the hand-over, not the download, so the UI thread's check of done never
    // waits for the network.
    std::lock_guard<std::mutex> guard(raw->lock);
    raw->bytes = std::move(bytes);
    raw->ok = ok;
    raw->done = true;
  });
  m_fetches.push_back(std::move(fetch));
  return nullptr;
}

void CNotificationTracker::HarvestImageFetches() {
  for (auto it = m_fetches.begin(); it != m_fetches.end();) {
    ImageFetch& fetch = **it;
    bool done, ok;
    {
      std::lock_guard<std::mutex> guard(fetch.lock);
      done = fetch.done;
      ok = fetch.ok;
    }
    if (!done) {
      ++it;
      continue;
    }
    // The thread set done as its last step, so this join is brief. After it the bytes can be read
    // without the lock.
    if (fetch.thread.joinable()) fetch.thread.join();
    if (ok && fetch.serial == m_imageSerial) {
      HBITMAP thumbnail = nullptr;
      if (MakeThumbnail(thumbnail, fetch.bytes.GetData(), fetch.bytes.GetSize())) {
        if (m_iconBitmap) DeleteObject(m_iconBitmap);
        m_iconBitmap = thumbnail;
        if (m_popup && m_popup->GetIconItem() && m_popup->GetPopupState() != PopupClosed) {
          m_popup->GetIconItem()->SetBitmap(m_iconBitmap, 0xFFFFFF);
          m_popup->RedrawControl();
        }
      }
    }
    it = m_fetches.erase(it);
  }
}

void CNotificationTracker::WaitForImageFetches() {
  for (auto& fetch : m_fetches) {
    if (fetch->thread.joinable()) fetch->thread.join();
  }
  HarvestImageFetches();
}

// --- Sticky popups.

void CNotificationTracker::RegisterSticky(const std::wstring& key, const PopupSettings& settings) {
  Check(settings.sticky, "ps.sticky", __LINE__, "NotificationTracker");
  StickyPopup& entry = m_stickies[key];
  entry.key = key;
  entry.ps = settings;
  entry.enabled = false;
  entry.active = true;
}

void CNotificationTracker::ActivateSticky(const StickyPopup& entry) {
  Check(entry.enabled, "ps.enabled", __LINE__, "NotificationTracker");
  Check(entry.ps.text.GetLength() > 0, "ps.ps.text.GetLength()>0", __LINE__, "NotificationTracker");
  m_raised = entry;
  // The time is stamped on the raised copy, leaving the registered entry as a template for the
  // next activation.
  m_raised.ps.time = Now();
  m_raised.active = true;
}

// With restart the popup gets a full new period; without it, the original one goes on. Raised at
// 1000 with duration 60, it is shown again at 1040 still stamped 1000, and at 1061 nothing is
// shown.
void CNotificationTracker::ShowSticky(bool restart) {
  if (!restart) {
    auto found = m_stickies.find(m_raised.key);
    if (found != m_stickies.end() && !found->second.enabled) {
      ClearSticky();
      return;
    }
  }
  StickyPopup copy = m_raised;
  if (restart) {
    copy.ps.time = Now();
    copy.active = true;
  } else if (!copy.active) {
    return;
  }
  Check(copy.ps.text.GetLength() > 0, "sm.ps.text.GetLength() > 0", __LINE__, "NotificationTracker");
  if (Now() <= copy.ps.time + static_cast<int64_t>(static_cast<uint32_t>(copy.ps.duration))) {
    SetCurrent(copy.ps);
    ShowCurrent();
  }
}

void CNotificationTracker::OnUserActive() { ShowSticky(false); }

void CNotificationTracker::UpdateSticky(const std::wstring& key, bool on) {
  if (LogLevelEnabled(3)) LogClient(L"CNT").Info(L"UpdateSticky - " + key + L" - " + (on ? L"true" : L"false"));
  auto found = m_stickies.find(key);
  if (found == m_stickies.end()) return;
  bool showing = IsStickyShowing();
  // Switching on while a sticky popup is up changes nothing, so repeated calls don't restart its
  // time.
  if (on && !showing) {
    found->second.enabled = true;
    ActivateSticky(found->second);
    ShowSticky(true);
  } else if (!on && showing) {
    CloseCurrentPopup();
    ClearSticky();
  }
}

void CNotificationTracker::CloseCurrentPopup() {
  if (m_popup && m_popup->GetSafeHwnd()) m_popup->Close();
  // SetCurrent is used so that the old popup's action is deleted. The new record carries the
  // present time, hence the 0 after it.
  SetCurrent(PopupSettings());
  m_current.time = 0;
}

void CNotificationTracker::ClearSticky() {
  m_raised = StickyPopup();
  m_raised.ps.time = 0;
}

void CNotificationTracker::OnTimerTick() {
  HarvestImageFetches();
  // Closes a sticky popup whose time has run out but whose window is still open; other popups are
  // not closed here.
  if (m_current.sticky && m_popup && m_popup->GetPopupState() != PopupClosed && !IsStickyShowing()) CloseCurrentPopup();
}

bool CNotificationTracker::RunPendingAction() {
  if (!m_current.action) return false;
  PopupAction* action = m_current.action;
  // Detached before it runs: if the action shows or closes a popup, SetCurrent would otherwise
  // delete it in the middle of Run. A second call finds nothing to run.
  m_current.action = nullptr;
  action->Run();
  delete action;
  return true;
}

// --- The message box.

bool CNotificationTracker::ShowMessageBox(const std::wstring& title, const std::wstring& text, const std::wstring& key,
                                          int bitmapId, bool noBeep) {
  if (!ShouldShowMessage(key)) return true;
  MessageBoxContent content;
  content.m_Title = title;
  content.m_Text = text;
  content.m_Key = key;
  content.m_BitmapId = bitmapId;
  content.m_NoBeep = noBeep ? 1 : 0;
  ForceForegroundWindow(m_frame);
  if (!m_messageBox) {
    if (m_closedAll) return true;
    m_messageBox.reset(m_boxFactory(m_frame));
  }
  if (m_messageBox->ShowOrQueue(content) == 1) RecreateMessageBox();
  return true;
}

bool CNotificationTracker::ShowMessage(const std::wstring& titleKey, const std::wstring& textTemplate,
                                       const std::map<std::wstring, std::wstring>& values, const std::wstring& key,
                                       int bitmapId, bool noBeep) {
  std::wstring text = ExpandUIText(textTemplate, values);
  std::wstring title = GetUIString(titleKey, L"");
  return ShowMessageBox(title, text, key, bitmapId, noBeep);
}

// After CloseAll this only destroys the box, so no new one is made during shutdown.
void CNotificationTracker::RecreateMessageBox() { m_messageBox.reset(m_closedAll ? nullptr : m_boxFactory(m_frame)); }

// --- Dialogs.

bool CNotificationTracker::RegisterDialog(const std::wstring& name, CDialog* dialog) {
  if (m_dialogs.count(name)) return false;
  ForceForegroundWindow(m_frame);
  m_dialogs[name] = dialog;
  return true;
}

void CNotificationTracker::UnregisterDialog(const std::wstring& name) { m_dialogs.erase(name); }

bool CNotificationTracker::ShowRegisteredDialog(const std::wstring& name) {
  auto found = m_dialogs.find(name);
  if (found == m_dialogs.end()) return false;
  ForceForegroundWindow(m_frame);
  if (found->second) ShowWindow(found->second->GetSafeHwnd(), SW_SHOW);
  return true;
}

void CNotificationTracker::CloseAll() {
  for (auto& [name, dialog] : m_dialogs) {
    if (dialog && dialog->GetSafeHwnd()) dialog->EndDialog(IDCANCEL);
  }
  m_dialogs.clear();
  // Set before the box is ended, so that RecreateMessageBox already sees it when the modal run
  // returns.
  m_closedAll = true;
  if (m_messageBox) {
    if (m_messageBox->GetSafeHwnd()) {
      // The box's modal run is still on the stack: it ends there, and the box goes when that run returns.
      m_messageBox->EndDialog(IDCANCEL);
      return;
    }
    m_messageBox.reset();
  }
}
