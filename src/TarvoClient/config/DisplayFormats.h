// The display texts of sizes and durations, and the placeholder formatting of string-table texts: shared
// by the user interface and by the service engines that prepare texts for it (progress rows, logs).
// Thread-safe: they read only the string table.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// "1.5 KB", "1.50 GB", "1023 bytes" (binary units; decimals that print as zeros are dropped).
std::wstring FormatFileSize(int64_t bytes);
// "2 hours", "1 hour 2 minutes", "1 minute 10 seconds", "55 seconds" from the string-table texts;
// seconds are shown in steps of 5 below a minute and of 10 above.
std::wstring FormatDuration(int seconds);
// The key's text (empty when it has none) with every "%name%" of the map replaced, as ExpandUIText.
std::wstring FormatUIWString(const std::wstring& key, const std::map<std::wstring, std::wstring>& values);
// A string-table text with every "%name%" of the map replaced, its counts agreeing in English: a count of
// 1 right before "files", "folders" or "projects" takes the singular ("1 file", not "1 files"). The
// texts give the plural only; other words and other languages are left as they are.
std::wstring ExpandUIText(const std::wstring& text, const std::map<std::wstring, std::wstring>& values);
