// What the frame puts in front of the user outside its dialogs: popup notifications (through the frame's
// CSPopupMessage), "sticky" popups registered under a key for a standing condition (raised while it
// holds, shown for their display window, holding other popups back meanwhile, shown again when the user
// comes back from being idle), the frame's one message box with its queue, and the registry of the
// single-instance dialogs that are open.
//
//   CNotificationTracker tracker(&popup);
//   tracker.AttachToFrame(frame);
//   tracker.RegisterSticky(L"int.sync.violations", settings);   // settings.sticky set
//   tracker.ShowPopup(new PopupSettings(...));                 // from message 1132; the tracker owns it
//   tracker.UpdateSticky(L"int.sync.violations", true);
//   tracker.OnTimerTick();                                     // every second
//
// A popup's image is a decimal number (a bitmap resource of the program), an address (an "https://"
// picture fetched off the UI thread within size and time limits, then shown as its thumbnail), or empty
// (the popup's default icon). UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/RecordFile.h"
#include "afxwin.h"
#include "ui/SPopupControl.h"
#include "ui/TarvoMessageBox.h"

class PopupAction {
 public:
  virtual ~PopupAction() = default;
  virtual void Run() = 0;
};

struct PopupSettings {
  PopupSettings();
  int64_t time = 0;  // the record's making; for the popup on screen, the start of its display window
  bool sticky = false;
  CString text;
  CString linkText;
  CString image;
  int duration = 0;  // seconds, read as an unsigned number
  int kind = 0;
  CString clickTarget;  // the path or address a click on this popup opens (empty: none)
  PopupAction* action = nullptr;  // not released by the record: it belongs to the popup once shown
};

struct StickyPopup {
  PopupSettings ps;
  std::wstring key;
  bool enabled = false;
  bool active = false;
};

class CNotificationTracker {
 public:
  explicit CNotificationTracker(CSPopupMessage* popup);
  virtual ~CNotificationTracker();
  CNotificationTracker(const CNotificationTracker&) = delete;
  CNotificationTracker& operator=(const CNotificationTracker&) = delete;

  void AttachToFrame(HWND frame);
  // Takes the record.
  void ShowPopup(PopupSettings* record);
  void RegisterSticky(const std::wstring& key, const PopupSettings& settings);
  void UpdateSticky(const std::wstring& key, bool on);
  void OnTimerTick();
  void OnUserActive();
  bool IsStickyShowing();
  bool IsPopupActive();
  bool RunPendingAction();
  bool ShowMessage(const std::wstring& titleKey, const std::wstring& textTemplate,
                   const std::map<std::wstring, std::wstring>& values, const std::wstring& key, int bitmapId,
                   bool noBeep);
  bool ShowMessageBox(const std::wstring& title, const std::wstring& text, const std::wstring& key, int bitmapId,
                      bool noBeep);
  bool RegisterDialog(const std::wstring& name, CDialog* dialog);
  void UnregisterDialog(const std::wstring& name);
  bool ShowRegisteredDialog(const std::wstring& name);
  void CloseAll();

  const PopupSettings& GetCurrentPopup() const { return m_current; }
  const StickyPopup& GetRaisedSticky() const { return m_raised; }
  HBITMAP GetIconBitmap() const { return m_iconBitmap; }
  CTarvoMessageBox* GetMessageBox() const { return m_messageBox.get(); }

  // For tests: the clock (seconds since 1970), the message box's making, the fetch of a picture.
  void SetClockForTests(std::function<int64_t()> clock) { m_clock = std::move(clock); }
  void SetMessageBoxFactoryForTests(std::function<CTarvoMessageBox*(HWND)> factory) { m_boxFactory = std::move(factory); }
  void SetImageFetcherForTests(std::function<bool(const std::wstring&, CRawBuffer&)> fetcher) { m_fetcher = std::move(fetcher); }
  // Waits for the pictures being fetched (the destructor does too).
  void WaitForImageFetches();

  // The limits of a fetched picture.
  static constexpr size_t kMaxImageBytes = 2 * 1024 * 1024;
  static constexpr DWORD kImageTimeoutMs = 10000;

 private:
  struct ImageFetch {
    std::thread thread;
    std::mutex lock;
    bool done = false;
    bool ok = false;
    CRawBuffer bytes;
    unsigned serial = 0;
  };

  void ActivateSticky(const StickyPopup& entry);
  void ShowSticky(bool restart);
  void CloseCurrentPopup();
  void ClearSticky();
  void RecreateMessageBox();
  // Loads the current popup's image into the icon bitmap (an address starts a fetch); the bitmap to
  // show now, or null for the default icon.
  HBITMAP LoadPopupImage(const CString& image);
  // Makes the current popup the one on screen.
  void ShowCurrent();
  // Puts a fetched picture of the popup on screen into it; joins finished fetches.
  void HarvestImageFetches();
  // Replaces the current popup's record; an action it no longer shows is released.
  void SetCurrent(const PopupSettings& settings);
  int64_t Now() const { return m_clock(); }

  HWND m_frame = nullptr;
  std::unique_ptr<CTarvoMessageBox> m_messageBox;
  CSPopupMessage* m_popup;
  HBITMAP m_iconBitmap = nullptr;
  PopupSettings m_current;
  StickyPopup m_raised;
  std::map<std::wstring, StickyPopup> m_stickies;
  std::map<std::wstring, CDialog*> m_dialogs;
  std::function<int64_t()> m_clock;
  std::function<CTarvoMessageBox*(HWND)> m_boxFactory;
  std::function<bool(const std::wstring&, CRawBuffer&)> m_fetcher;
  std::vector<std::unique_ptr<ImageFetch>> m_fetches;
  unsigned m_imageSerial = 0;  // the serial of the current popup's picture fetch
  bool m_closedAll = false;    // CloseAll ran: no new message box is made
};
