#include "UrlQuery.h"

#include <list>

#include "LogFile.h"
#include "StringUtil.h"

namespace {

// Decoded values are the parameters of URI commands, which can carry tickets and tokens: the trace
// shows the shape of the decoding (how many characters, which escapes), never the characters themselves.
constexpr const wchar_t* kMaskedCharacter = L"*";

std::wstring Masked(const std::wstring& text) { return std::wstring(text.size(), L'*'); }

}  // namespace

CUrlQuery::CUrlQuery(const std::wstring& url) { Parse(url); }

void CUrlQuery::Parse(const std::wstring& url) {
  m_base.clear();
  m_params.clear();
  size_t start = url.find_first_not_of(L'?');
  if (start == std::wstring::npos) return;
  size_t mark = url.find(L'?', start);
  m_base = url.substr(start, mark == std::wstring::npos ? std::wstring::npos : mark - start);
  if (m_base.empty() || mark == std::wstring::npos) return;
  std::list<std::wstring> pieces;
  SplitString(url.substr(mark + 1), L"&", pieces);
  for (const std::wstring& piece : pieces) {
    if (piece.empty()) continue;
    size_t equals = piece.find(L'=');
    if (equals == std::wstring::npos) {
      m_params[piece] = std::wstring();
      continue;
    }
    m_params[TrimWhiteSpace(piece.substr(0, equals))] = UrlDecode(TrimWhiteSpace(piece.substr(equals + 1)));
  }
}

std::wstring CUrlQuery::GetParam(const std::wstring& name) const {
  auto found = m_params.find(name);
  return found == m_params.end() ? std::wstring() : found->second;
}

int HexDigitValue(wchar_t ch) {
  if (ch >= L'0' && ch <= L'9') return ch - L'0';
  if (ch >= L'A' && ch <= L'F') return ch - L'A' + 10;
  if (ch >= L'a' && ch <= L'f') return ch - L'a' + 10;
  return 0;
}

std::wstring UrlDecode(const std::wstring& text) {
  LogClient log("CEX");
  const bool trace = LogLevelEnabled(5);
  const std::string bytes = _W2S(text);
  std::string decoded;
  decoded.reserve(bytes.size());
  auto digit = [&](char ch) {
    int value = HexDigitValue(static_cast<unsigned char>(ch));
    if (trace) log.Exception(L"convert '" + std::wstring(kMaskedCharacter) + L"' to 0x" + kMaskedCharacter);
    return value;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    // An escape needs both of its characters inside the text; a "%" near the end is kept as it is.
    if (bytes[i] == '%' && i + 2 < bytes.size()) {
      char first = bytes[i + 1];
      char second = bytes[i + 2];
      unsigned value = static_cast<unsigned>(digit(first) * 16 + digit(second));
      if (trace) {
        log.Exception(L"'" + std::wstring(kMaskedCharacter) + L"' + '" + kMaskedCharacter + L"' makes " +
                      kMaskedCharacter);
      }
      decoded += static_cast<char>(value);
      i += 2;
    } else {
      decoded += bytes[i];
    }
  }
  std::wstring result = _S2W(decoded);
  if (trace) log.Trace(L"Decoded : " + Masked(text) + L" to " + Masked(result));
  return result;
}
