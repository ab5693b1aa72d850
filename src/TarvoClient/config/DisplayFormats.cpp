#include "config/DisplayFormats.h"

#include "Core/StringUtil.h"
#include "config/StringTable.h"

std::wstring FormatFileSize(int64_t bytes) { return FormatByteSize(bytes, L" bytes", L" KB", L" MB", L" GB"); }

std::wstring FormatUIWString(const std::wstring& key, const std::map<std::wstring, std::wstring>& values) {
  return CPlaceholderMap(values).Expand(GetUIString(key, L""));
}

std::wstring FormatDuration(int seconds) {
  int hours = seconds / 3600;
  int minutes = (seconds / 60) % 60;
  int secs = seconds < 60 ? seconds / 5 * 5 : seconds / 10 * 10;
  secs %= 60;
  std::map<std::wstring, std::wstring> values = {
      {L"hours", std::to_wstring(hours)}, {L"minutes", std::to_wstring(minutes)}, {L"seconds", std::to_wstring(secs)}};
  if (hours >= 2) return FormatUIWString(L"ui.main.onlinefor.hours", values);
  if (hours == 1) {
    return FormatUIWString(L"ui.main.onlinefor.hour", values) + L" " +
           FormatUIWString(minutes >= 2 ? L"ui.main.onlinefor.minutes" : L"ui.main.onlinefor.minute", values);
  }
  if (minutes >= 2) return FormatUIWString(L"ui.main.onlinefor.minutes", values);
  std::wstring text;
  if (minutes == 1) text = FormatUIWString(L"ui.main.onlinefor.minute", values);
  if (secs >= 1) {
    if (!text.empty()) text += L" ";
    text += FormatUIWString(secs >= 2 ? L"ui.main.onlinefor.seconds" : L"ui.main.onlinefor.second", values);
  }
  return text;
}
