// The popup records of the main frame's notices: one builder per occasion fills a PopupSettings with the
// texts of the string table, the image, the display seconds, the kind (which chooses what a click does)
// and the popup's own click target, the path or address a click on that popup opens. A notice that opens
// nothing has an empty click target, so a click never acts on what an earlier popup named.
//
//   auto* record = new PopupSettings(MakeDownloadCompletePopup(L"C:\\Downloads\\a.jpg"));
//   PostMessageW(frame, kMsgShowPopup, 0, reinterpret_cast<LPARAM>(record));   // the receiver owns it
//
// Pure functions of their arguments and the string table: callable on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "ui/NotificationTracker.h"

// The kinds of the frame's popups; a click runs the action of the popup's kind.
enum FramePopupKind {
  kPopupUpdateAvailable = 1,
  kPopupLoginNotice = 2,
  kPopupDownloadComplete = 3,
  kPopupServerMessage = 4,  // also the lock and unlock notices
  kPopupRestore = 5,        // complete, failed and cancelled
  kPopupPrintComplete = 6,
  kPopupBackupStarting = 7,
  kPopupBackupCompleted = 8,
  kPopupBackupError = 9,
  kPopupUpgradeMessage = 10,
  kPopupDebugBalloon = 11,
  kPopupBackupSetting = 14,
  kPopupNewProjects = 15,
  kPopupSyncViolations = 17,  // sticky
  kPopupCachingError = 18,    // sticky
};

// The program's bitmaps shown in popups.
constexpr int kPopupImageBackupDone = 368;
constexpr int kPopupImageFailure = 369;
constexpr int kPopupImageUnlocked = 417;
constexpr int kPopupImageLocked = 418;

// The message that carries a PopupSettings record (lParam, owned by the receiver) to the frame.
constexpr UINT kMsgShowPopup = 1132;

PopupSettings MakeUpdateAvailablePopup(const std::wstring& text);
PopupSettings MakeLoginNoticePopup(const std::wstring& text);
// Shown for the seconds given, as they are; a click opens the address.
PopupSettings MakeServerMessagePopup(const std::wstring& message, const std::wstring& url,
                                     const std::wstring& linkText, int seconds, const std::wstring& image);
// isFolder: the restored path is a folder (the click opens it), else a file (the click opens its folder).
PopupSettings MakeRestoreCompletePopup(const std::wstring& path, const std::wstring& restoreName, int64_t bytes,
                                       int64_t files, bool isFolder);
// The link line only when some files were restored.
PopupSettings MakeRestoreFailedPopup(const std::wstring& path, const std::wstring& restoreName,
                                     int64_t filesRestored);
PopupSettings MakeRestoreCancelledPopup(const std::wstring& path, const std::wstring& restoreName,
                                        int64_t filesRestored);
PopupSettings MakePrintCompletePopup(const std::wstring& file, const std::wstring& user);
// A picture (".jpg" or ".gif", exactly so) opens itself on a click; any other file its folder.
PopupSettings MakeDownloadCompletePopup(const std::wstring& path);
PopupSettings MakeLargeStoreBeginPopup(int64_t files, int64_t bytes);
PopupSettings MakeLargeStoreEndPopup(int64_t files, int64_t bytes);
PopupSettings MakeStorageErrorPopup(const std::wstring& url);
// Shown for the timeout when it is above 20 seconds, else for 20.
PopupSettings MakeUpgradeMessagePopup(const std::wstring& message, const std::wstring& linkText,
                                      const std::wstring& linkUrl, int64_t timeout);
PopupSettings MakeDebugBalloonPopup(const std::wstring& message);
PopupSettings MakeNewProjectsPopup();
// The two sticky records the frame registers with its tracker, under these keys.
PopupSettings MakeSyncViolationsSticky();  // key "int.sync.violations"
PopupSettings MakeCachingErrorSticky();    // key "sync_caching_error"

// Whether a click on a downloaded file opens it as a picture.
bool IsDownloadedPicture(const std::wstring& path);
