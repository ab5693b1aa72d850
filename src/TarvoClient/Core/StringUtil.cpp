#include "StringUtil.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "Check.h"
#include "windows.h"

std::string WideToMultiByte(const wchar_t* pStr, int len, UINT codePage) {
  Check(pStr != NULL, "pStr != NULL", 465, "StringUtil");
  Check(len >= 0 || len == -1, "len >= 0 || len == -1", 466, "StringUtil");
  if (pStr == NULL || len < -1) return std::string();
  DWORD saved = GetLastError();
  std::string result;
  int units = len == -1 ? static_cast<int>(std::wcslen(pStr)) : len;
  if (units > 0) {
    int needed = WideCharToMultiByte(codePage, 0, pStr, units, nullptr, 0, nullptr, nullptr);
    if (needed > 0) {
      result.resize(static_cast<size_t>(needed));
      int written = WideCharToMultiByte(codePage, 0, pStr, units, result.data(), needed, nullptr, nullptr);
      result.resize(written > 0 ? static_cast<size_t>(written) : 0);
    }
  }
  SetLastError(saved);
  return result;
}

std::wstring MultiByteToWString(const char* pStr, int len, UINT codePage) {
  Check(pStr != NULL, "pStr != NULL", 433, "StringUtil");
  Check(len >= 0 || len == -1, "len >= 0 || len == -1", 434, "StringUtil");
  if (pStr == NULL || len < -1) return std::wstring();
  DWORD saved = GetLastError();
  std::wstring result;
  int bytes = len == -1 ? static_cast<int>(std::strlen(pStr)) : len;
  if (bytes > 0) {
    int needed = MultiByteToWideChar(codePage, 0, pStr, bytes, nullptr, 0);
    if (needed > 0) {
      result.resize(static_cast<size_t>(needed));
      int written = MultiByteToWideChar(codePage, 0, pStr, bytes, result.data(), needed);
      result.resize(written > 0 ? static_cast<size_t>(written) : 0);
    }
  }
  SetLastError(saved);
  return result;
}

std::string _W2S(const std::wstring& text) { return WideToMultiByte(text.c_str(), -1, CP_UTF8); }

std::wstring _S2W(const std::string& text) { return MultiByteToWString(text.c_str(), -1, CP_UTF8); }

namespace {

template <class S>
size_t SplitAny(const S& text, const S& separators, std::list<S>& pieces) {
  size_t start = 0;
  for (;;) {
    size_t at = text.find_first_of(separators, start);
    if (at == S::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return pieces.size();
}

}  // namespace

size_t SplitString(const std::wstring& text, const std::wstring& separators, std::list<std::wstring>& pieces) {
  return SplitAny(text, separators, pieces);
}

size_t SplitString(const std::string& text, const std::string& separators, std::list<std::string>& pieces) {
  return SplitAny(text, separators, pieces);
}

std::wstring DoubleToWString(double value) {
  // snprintf in the "C" numeric locale: the process never changes LC_NUMERIC.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.5f", value);
  return std::wstring(buffer, buffer + std::strlen(buffer));
}
