// Inside the Windows layer only: UTF-8 and wide text converted without the Windows calling convention.
#pragma once

#include <cstddef>
#include <string>

namespace platform {
// UTF-8 to wide and back without the Windows calling convention; invalid sequences become U+FFFD.
std::wstring Utf8ToWide(const char* s, size_t len);
std::string WideToUtf8(const wchar_t* s, size_t len);
// The same for a whole string.
inline std::wstring Widen(const std::string& text) { return Utf8ToWide(text.data(), text.size()); }
inline std::string Narrow(const std::wstring& text) { return WideToUtf8(text.data(), text.size()); }

// A name as one file name's bytes: "/", "%", DEL and control characters become %XX, and the names "."
// and ".." are escaped too, so any name of a named object is a file name of its own folder. The length
// is left to the caller.
std::string EscapeFileNameBytes(const std::string& utf8);
}  // namespace platform
