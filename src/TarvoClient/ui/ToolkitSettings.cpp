/*
 * Reads and writes named text entries in an INI file without caching them: each lookup parses the
 * file again, and each write parses it, changes one entry and writes all sections back. The lock
 * is held over the whole of that cycle, so two writers in this process cannot lose each other's
 * change. SetIniFile has to come first, because an empty path makes lookups and writes fail.
 * Rectangles are stored as text through the same string functions. Load keeps no comment lines, so
 * a write leaves them out of the new file.
 */
#include "ui/ToolkitSettings.h"

#include <cstdint>
#include <cwchar>
#include <exception>

#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "Core/TextFile.h"
#include "Core/Utf8Stream.h"

namespace {

// Carriage return is in the set because Load splits at line feeds only, which leaves one at the
// end of each line of a CRLF file.
std::wstring Trim(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t\r");
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(L" \t\r") - first + 1);
}

bool SameName(const std::wstring& a, const std::wstring& b) { return MakeLower(a) == MakeLower(b); }

// A whole decimal number (an optional minus sign, then digits) that fits an int.
bool ReadInt(const std::wstring& text, LONG& value) {
  const std::wstring number = Trim(text);
  // The longest value that fits, "-2147483648", has 11 characters. The limit also keeps the number
  // well inside long long, so wcstoll cannot overflow.
  if (number.empty() || number.size() > 11) return false;
  size_t at = number[0] == L'-' ? 1 : 0;
  if (at == number.size()) return false;
  // Checked by hand because wcstoll would stop quietly at the first bad character and read "12abc"
  // as 12.
  for (size_t i = at; i < number.size(); ++i)
    if (number[i] < L'0' || number[i] > L'9') return false;
  const long long read = std::wcstoll(number.c_str(), nullptr, 10);
  // Needed besides the length test: "99999999999" has 11 characters but does not fit an int. The
  // caller's value is untouched on failure.
  if (read < INT32_MIN || read > INT32_MAX) return false;
  value = static_cast<LONG>(read);
  return true;
}

}  // namespace

CToolkitSettings& CToolkitSettings::Instance() {
  static CToolkitSettings* store = new CToolkitSettings;  // outlives every window that writes
  return *store;
}

void CToolkitSettings::SetIniFile(const std::wstring& path) {
  CSLockGuard guard(m_lock);
  m_path = path;
}

std::wstring CToolkitSettings::GetIniFile() const {
  CSLockGuard guard(m_lock);
  return m_path;
}

// The file as it is, else its backup (a damaged or missing file); empty without either.
CToolkitSettings::Sections CToolkitSettings::Load() const {
  Sections sections;
  // Reads m_path without taking the lock, so the caller must already hold m_lock.
  if (m_path.empty()) return sections;
  CTextFile file;
  if (!file.Load(m_path) && !file.Load(m_path + L".backup")) return sections;
  for (const std::wstring& raw : CStringTokenizer(_S2W(file.content), L"\n").tokens) {
    const std::wstring line = Trim(raw);
    if (line.empty() || line[0] == L';') continue;
    if (line.front() == L'[' && line.back() == L']') {
      sections.emplace_back(Trim(line.substr(1, line.size() - 2)), Entries());
      continue;
    }
    const size_t equals = line.find(L'=');
    // An entry ahead of the first section header has no section to belong to and is skipped, as is
    // a line without an equals sign.
    if (equals == std::wstring::npos || sections.empty()) continue;
    // The first equals sign divides the line, so a value may contain more of them: "a = b=c" gives
    // the name "a" and the value "b=c".
    sections.back().second.emplace_back(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
  }
  return sections;
}

bool CToolkitSettings::GetProfileString(const std::wstring& section, const std::wstring& entry,
                                        std::wstring& value) const {
  CSLockGuard guard(m_lock);
  for (const auto& [name, entries] : Load()) {
    if (!SameName(name, section)) continue;
    for (const auto& [key, text] : entries)
      if (SameName(key, entry)) {
        value = text;
        return true;
      }
  }
  return false;
}

bool CToolkitSettings::WriteProfileString(const std::wstring& section, const std::wstring& entry,
                                          const std::wstring& value) {
  // A line break in a name or value would make lines of its own in the file.
  auto oneLine = [](const std::wstring& text) { return text.find_first_of(L"\r\n") == std::wstring::npos; };
  // An equals sign is refused in the entry name only, since Load would cut the name there; in a
  // value it does no harm.
  if (!oneLine(section) || !oneLine(entry) || !oneLine(value) || entry.find(L'=') != std::wstring::npos) return false;
  CSLockGuard guard(m_lock);
  if (m_path.empty()) return false;
  Sections sections = Load();
  Entries* entries = nullptr;
  for (auto& [name, found] : sections)
    if (SameName(name, section)) entries = &found;
  if (!entries) {
    // The pointer is taken after the append, because emplace_back may move the vector's elements.
    sections.emplace_back(section, Entries());
    entries = &sections.back().second;
  }
  bool replaced = false;
  // Goes on after a match, so repeated entries of the same name in this section all get the new
  // value.
  for (auto& [key, text] : *entries)
    if (SameName(key, entry)) {
      text = value;
      replaced = true;
    }
  if (!replaced) entries->emplace_back(entry, value);
  try {
    CSecureUtf8Stream out(m_path);
    for (const auto& [name, found] : sections) {
      out << L"[" << name << L"]\n";
      for (const auto& [key, text] : found) out << key << L"=" << text << L"\n";
    }
    // Closed inside the try, so that an exception from finishing the file also leads to the log
    // line and false.
    out.Close();
  } catch (const std::exception& e) {
    LogClient("UI").Info(L"Cannot write " + m_path + L": " + _S2W(e.what()));
    return false;
  }
  return true;
}

// Parsed into a local first: the caller's rectangle changes only when all four numbers are good,
// so a default set beforehand survives a failure.
bool CToolkitSettings::GetProfileRect(const std::wstring& section, const std::wstring& entry, RECT& rect) const {
  std::wstring text;
  if (!GetProfileString(section, entry, text)) return false;
  CStringTokenizer parts(text, L",");
  RECT read{};
  if (parts.GetCount() != 4 || !ReadInt(parts.GetToken(0), read.left) || !ReadInt(parts.GetToken(1), read.top) ||
      !ReadInt(parts.GetToken(2), read.right) || !ReadInt(parts.GetToken(3), read.bottom))
    return false;
  rect = read;
  return true;
}

// A rectangle with left 10, top 20, right 810 and bottom 620 is stored as "10,20,810,620".
bool CToolkitSettings::WriteProfileRect(const std::wstring& section, const std::wstring& entry, const RECT& rect) {
  return WriteProfileString(section, entry,
                            std::to_wstring(rect.left) + L"," + std::to_wstring(rect.top) + L"," +
                                std::to_wstring(rect.right) + L"," + std::to_wstring(rect.bottom));
}
