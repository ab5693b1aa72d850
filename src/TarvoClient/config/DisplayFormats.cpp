/*
 * Turns sizes, durations and string-table texts into what the user sees. FormatDuration picks
 * texts by key, FormatUIWString fetches them, and ExpandUIText fixes singular nouns before filling
 * in the placeholders.
 */
#include "config/DisplayFormats.h"

#include <cwctype>

#include "Core/StringUtil.h"
#include "config/StringTable.h"

std::wstring FormatFileSize(int64_t bytes) { return FormatByteSize(bytes, L" bytes", L" KB", L" MB", L" GB"); }

std::wstring ExpandUIText(const std::wstring& text, const std::map<std::wstring, std::wstring>& values) {
  std::wstring agreed = text;
  for (const auto& [name, value] : values) {
    if (value != L"1") continue;
    for (const wchar_t* noun : {L"files", L"folders", L"projects"}) {
      const std::wstring plural = L"%" + name + L"% " + noun;
      for (size_t at = agreed.find(plural); at != std::wstring::npos; at = agreed.find(plural, at + 1)) {
        const size_t end = at + plural.size();
        if (end < agreed.size() && std::iswalpha(agreed[end])) continue;  // part of a longer word
        // Drops the final "s": with n = "1", "%n% files" becomes "%n% file" and later "1 file".
        // This has to precede Expand, since the search relies on the placeholder still being in
        // the text.
        agreed.erase(end - 1, 1);
      }
    }
  }
  return CPlaceholderMap(values).Expand(agreed);
}

std::wstring FormatUIWString(const std::wstring& key, const std::map<std::wstring, std::wstring>& values) {
  return ExpandUIText(GetUIString(key, L""), values);
}

std::wstring FormatDuration(int seconds) {
  int hours = seconds / 3600;
  int minutes = (seconds / 60) % 60;
  // Rounds down to steps of 5 below a minute and of 10 from there on: 47 gives 45, while 95 gives
  // 90 and, after the modulo, 30.
  int secs = seconds < 60 ? seconds / 5 * 5 : seconds / 10 * 10;
  secs %= 60;
  std::map<std::wstring, std::wstring> values = {
      {L"hours", std::to_wstring(hours)}, {L"minutes", std::to_wstring(minutes)}, {L"seconds", std::to_wstring(secs)}};
  // From two hours on the minutes are dropped, so 7500 seconds shows 2 hours.
  if (hours >= 2) return FormatUIWString(L"ui.main.onlinefor.hours", values);
  if (hours == 1) {
    return FormatUIWString(L"ui.main.onlinefor.hour", values) + L" " +
           FormatUIWString(minutes >= 2 ? L"ui.main.onlinefor.minutes" : L"ui.main.onlinefor.minute", values);
  }
  if (minutes >= 2) return FormatUIWString(L"ui.main.onlinefor.minutes", values);
  std::wstring text;
  if (minutes == 1) text = FormatUIWString(L"ui.main.onlinefor.minute", values);
  // Under 5 seconds the rounded value is 0, so the result is an empty string.
  if (secs >= 1) {
    if (!text.empty()) text += L" ";
    text += FormatUIWString(secs >= 2 ? L"ui.main.onlinefor.seconds" : L"ui.main.onlinefor.second", values);
  }
  return text;
}
