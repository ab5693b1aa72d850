/*
 * Builds the popup records for the main frame's events. Each Make function collects its texts from
 * the string table or from its arguments and hands them, with image, seconds, kind and click
 * target, to NoticeRecord, which fills the PopupSettings. Three builders then set one more field
 * on the result: the server message its image, the two sticky notices their sticky flag. Nothing
 * is displayed or queued here; the record goes back by value, and no call depends on an earlier
 * one.
 */
#include "frame/MainFramePopupRecords.h"

#include <algorithm>
#include <limits>
#include <map>

#include "Core/SplitPath.h"
#include "config/DisplayFormats.h"
#include "ui/UIStrings.h"

namespace {

// The common filler behind every builder. The two int arguments before kind are easy to swap:
// image comes first, then seconds.
PopupSettings NoticeRecord(const std::wstring& text, const std::wstring& linkText, int image, int seconds, int kind,
                     const std::wstring& clickTarget) {
  PopupSettings record;
  record.text = text;
  record.linkText = linkText;
  // Zero stands for no bitmap and leaves the image field as PopupSettings initialises it; writing
  // it out would store the text "0". Any other number is stored as decimal text, so 369 becomes
  // "369".
  if (image != 0) record.image = std::to_wstring(image);
  record.duration = seconds;
  record.kind = kind;
  record.clickTarget = clickTarget;
  return record;
}

std::wstring NoticeText(const std::wstring& key, const std::map<std::wstring, std::wstring>& values = {}) {
  return FormatUIString(key, values);
}

// The keys are the placeholder names that the string table's texts refer to, so renaming one here
// means changing those texts too. The file count is plain digits, while the bytes go through
// FormatFileSize.
std::map<std::wstring, std::wstring> NoticeFilesAndBytes(int64_t files, int64_t bytes) {
  return {{L"files", std::to_wstring(files)}, {L"bytes", FormatFileSize(bytes)}};
}

// The folder that holds the file: its directory with the drive, without the closing separator unless it
// is the drive's root.
std::wstring NoticeContainingFolder(const std::wstring& path) {
  std::wstring folder = CSplitPath(path).GetDirectory(true);
  // "C:\Jobs\" becomes "C:\Jobs", but "C:\" keeps its separator, since "C:" alone means the
  // current folder of that drive. The size test comes first so that size() - 2 cannot wrap around,
  // and it leaves a lone "\" whole.
  if (folder.size() > 1 && folder.back() == L'\\' && folder[folder.size() - 2] != L':') folder.pop_back();
  return folder;
}

}  // namespace

PopupSettings MakeUpdateAvailablePopup(const std::wstring& text) {
  return NoticeRecord(text, NoticeText(L"ui.update.clickhere"), 0, 20, kPopupUpdateAvailable, L"");
}

PopupSettings MakeLoginNoticePopup(const std::wstring& text) {
  return NoticeRecord(text, L"", 0, 5, kPopupLoginNotice, L"");
}

PopupSettings MakeServerMessagePopup(const std::wstring& message, const std::wstring& url,
                                     const std::wstring& linkText, int seconds, const std::wstring& image) {
  PopupSettings record = NoticeRecord(message, linkText, 0, seconds, kPopupServerMessage, url);
  // NoticeRecord takes a number for the image, but here it arrives as text, so 0 is passed above
  // and the field is set afterwards, replacing the default whatever the text holds.
  record.image = image;
  return record;
}

PopupSettings MakeRestoreCompletePopup(const std::wstring& path, const std::wstring& restoreName, int64_t bytes,
                                       int64_t files, bool isFolder) {
  std::map<std::wstring, std::wstring> values = NoticeFilesAndBytes(files, bytes);
  values[L"name"] = restoreName;
  // This suffix completes all three string keys below, so each needs both a "_folder" and a
  // "_file" entry in the string table.
  const std::wstring which = isFolder ? L"folder" : L"file";
  std::wstring text =
      NoticeText(L"ui.main.restore.completed_" + which, values) + L"\n" + NoticeText(L"ui.main.restore.filesbytes_" + which, values);
  // For a restored file "C:\Jobs\a.pdf" the click target is "C:\Jobs"; for a folder it is the path
  // unchanged.
  return NoticeRecord(text, NoticeText(L"ui.main.restore.clickfull_" + which, values), 0, 30, kPopupRestore,
                isFolder ? path : NoticeContainingFolder(path));
}

PopupSettings MakeRestoreFailedPopup(const std::wstring& path, const std::wstring& restoreName,
                                     int64_t filesRestored) {
  // Only the link text depends on the count; the path is stored as click target even when nothing
  // was restored.
  std::wstring link = filesRestored > 0 ? NoticeText(L"ui.main.restore.partial") : L"";
  return NoticeRecord(NoticeText(L"ui.main.restore.failed", {{L"name", restoreName}}), link, 0, 10, kPopupRestore, path);
}

// Differs from the failed notice in its main text and in its duration, 0 instead of 10.
PopupSettings MakeRestoreCancelledPopup(const std::wstring& path, const std::wstring& restoreName,
                                        int64_t filesRestored) {
  std::wstring link = filesRestored > 0 ? NoticeText(L"ui.main.restore.partial") : L"";
  return NoticeRecord(NoticeText(L"ui.main.restore.cancelled", {{L"name", restoreName}}), link, 0, 0, kPopupRestore, path);
}

PopupSettings MakePrintCompletePopup(const std::wstring& file, const std::wstring& user) {
  std::wstring text = NoticeText(L"ui.main.print.msg") + L" " + file;
  // The second line is added only for a known user, so the text never ends in a sender line
  // without a name.
  if (!user.empty()) text += L"\n" + NoticeText(L"ui.main.print.from", {{L"name", user}});
  return NoticeRecord(text, L"", 0, 20, kPopupPrintComplete, L"");
}

bool IsDownloadedPicture(const std::wstring& path) {
  const std::wstring extension = CSplitPath(path).GetExtension();
  // Case-sensitive and with the dot: ".jpeg" and ".png" do not count as pictures.
  return extension == L".jpg" || extension == L".gif";
}

// The click target is the full path for pictures and other files alike, not the containing folder
// as in MakeRestoreCompletePopup. Both branches also share kind and duration, so only the texts
// differ.
PopupSettings MakeDownloadCompletePopup(const std::wstring& path) {
  std::map<std::wstring, std::wstring> values = {{L"file", CSplitPath(path).GetFileName(true)}, {L"path", path}};
  if (IsDownloadedPicture(path)) {
    return NoticeRecord(NoticeText(L"ui.balloon.download_picture", values), NoticeText(L"ui.balloon.download_picture_link", values), 0,
                  10, kPopupDownloadComplete, path);
  }
  return NoticeRecord(NoticeText(L"ui.balloon.download", values), NoticeText(L"ui.balloon.download_link", values), 0, 10,
                kPopupDownloadComplete, path);
}

PopupSettings MakeLargeStoreBeginPopup(int64_t files, int64_t bytes) {
  return NoticeRecord(NoticeText(L"ui.balloon.large_store_begin", NoticeFilesAndBytes(files, bytes)),
                NoticeText(L"ui.balloon.large_store_begin_link"), 0, 5, kPopupBackupStarting, L"");
}

PopupSettings MakeLargeStoreEndPopup(int64_t files, int64_t bytes) {
  return NoticeRecord(NoticeText(L"ui.balloon.large_store_end", NoticeFilesAndBytes(files, bytes)), L"", kPopupImageBackupDone, 5,
                kPopupBackupCompleted, L"");
}

PopupSettings MakeStorageErrorPopup(const std::wstring& url) {
  return NoticeRecord(NoticeText(L"ui.balloon.store_error"), NoticeText(L"ui.balloon.store_error_link"), kPopupImageFailure, 30,
                kPopupBackupError, url);
}

PopupSettings MakeUpgradeMessagePopup(const std::wstring& message, const std::wstring& linkText,
                                      const std::wstring& linkUrl, int64_t timeout) {
  // A timeout of 45 gives 45, while 20, 5 or a negative value gives 20. The upper bound is applied
  // before the cast, as 5000000000 does not fit an int and becomes 2147483647. std::min needs its
  // type spelled out because its two arguments differ in type.
  int seconds = timeout > 20 ? static_cast<int>(std::min<int64_t>(timeout, std::numeric_limits<int>::max())) : 20;
  return NoticeRecord(message, linkText, 0, seconds, kPopupUpgradeMessage, linkUrl);
}

PopupSettings MakeDebugBalloonPopup(const std::wstring& message) {
  return NoticeRecord(message, L"", 0, 5, kPopupDebugBalloon, L"");
}

PopupSettings MakeNewProjectsPopup() {
  return NoticeRecord(NoticeText(L"ui.main.popup.new_projects"), NoticeText(L"ui.main.popup.subscribe"), 0, 20, kPopupNewProjects,
                L"");
}

PopupSettings MakeSyncViolationsSticky() {
  PopupSettings record =
      NoticeRecord(NoticeText(L"ui.popup.permissions_violation"), L"", kPopupImageFailure, 300, kPopupSyncViolations, L"");
  // Set after the call because NoticeRecord has no parameter for it; the other builders leave the
  // flag at its default.
  record.sticky = true;
  return record;
}

PopupSettings MakeCachingErrorSticky() {
  PopupSettings record = NoticeRecord(NoticeText(L"ui.popup.caching_error"), L"", kPopupImageFailure, 300, kPopupCachingError, L"");
  record.sticky = true;
  return record;
}
