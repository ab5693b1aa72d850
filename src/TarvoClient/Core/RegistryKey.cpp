/*
 * Wraps the Windows registry calls behind a location value and a key object that owns one open
 * handle. Opening tries full access and then read access, and value calls run through SetError,
 * which keeps the result code and its text in the object for GetFullName and the log. Raw value
 * bytes come in through Query, and the typed readers convert them. Copying and erasing list the
 * names first, act on them, and then recurse through new key objects opened from the location
 * path. One process-wide flag, shared by all key objects, remembers a corrupt database.
 */
#include "RegistryKey.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "LogFile.h"
#include "LongPath.h"
#include "SystemInfo.h"

namespace {

constexpr DWORD kNameBuffer = 512;

// Number 2 has no case of its own: it reaches HKEY_CURRENT_USER through the default, as does any
// number outside 0 to 5.
HKEY RootKey(int32_t root) {
  switch (root) {
    case 0: return HKEY_CLASSES_ROOT;
    case 1: return HKEY_CURRENT_CONFIG;
    case 3: return HKEY_LOCAL_MACHINE;
    case 4: return HKEY_USERS;
    case 5: return HKEY_DYN_DATA;
    default: return HKEY_CURRENT_USER;
  }
}

// The order of the table must match the numbers in RootKey. A number outside 0 to 5 shows as "?\",
// although RootKey opens HKEY_CURRENT_USER for it.
const wchar_t* RootPrefix(int32_t root) {
  static const wchar_t* kPrefixes[] = {L"HKCR\\", L"HKCC\\", L"HKCU\\", L"HKLM\\", L"HKU\\", L"HKDD\\"};
  return (root >= 0 && root <= 5) ? kPrefixes[root] : L"?\\";
}

// Signed decimal as the C library's atoi reads it, wrapping beyond 32 bits.
int ParseInt(const std::wstring& text) {
  // Unsigned arithmetic makes the wrap well defined: "4294967295" gives 0xFFFFFFFF, which comes
  // back as -1, and "-5" gives 0 - 5, which comes back as -5.
  size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) value = value * 10 + (text[i] - L'0');
  return static_cast<int>(negative ? 0u - value : value);
}

// Set once and never cleared, so one corrupt result marks the whole run of the process. It is
// atomic because key objects on different threads share it.
std::atomic<bool> s_damageSeen{false};

// Notes a damaged database among the results of the calls; the result itself is passed on.
LSTATUS Noted(LSTATUS result) {
  if (result == ERROR_REGISTRY_CORRUPT) s_damageSeen = true;
  return result;
}

}  // namespace

HKEY RegistryRootKey(int32_t root) { return RootKey(root); }

// Path "A\" with name "B" gives "A\B", and an empty path gives just "B", so the result never
// starts with a separator that the caller did not supply.
void AppendKeyPath(RegistryLocation& location, const std::wstring& name) {
  if (name.empty()) return;
  location.path = RemoveTrailingBackslash(location.path);
  if (!location.path.empty()) location.path += L"\\";
  location.path += name;
}

// Path "A\B\C\" becomes "A\B" with name "C". A single component such as "A" stays in the path, so
// repeated calls stop there and never reach an empty path from it.
void SplitKeyPath(RegistryLocation& location, std::wstring& name) {
  if (location.path.empty()) return;
  location.path = RemoveTrailingBackslash(location.path);
  size_t slash = location.path.rfind(L'\\');
  if (slash == std::wstring::npos) return;
  name = location.path.substr(slash + 1);
  location.path.resize(slash);
}

void RemoveLastKeyComponent(RegistryLocation& location) {
  std::wstring ignored;
  SplitKeyPath(location, ignored);
}

CRegistryKey::CRegistryKey(const RegistryLocation& where) : CRegistryKey(where, nullptr) {}

CRegistryKey::CRegistryKey(const RegistryLocation& where, HANDLE transaction) {
  Reset();
  SetLastError(0);
  Open(where, transaction);
}

CRegistryKey::CRegistryKey(int32_t root, const std::wstring& path, bool view64)
    : CRegistryKey(RegistryLocation(root, path, view64)) {}

CRegistryKey::CRegistryKey() {
  Reset();
  SetLastError(0);
}

// Close has to come before Reset, because Reset only forgets the handle and would leak an open
// one.
CRegistryKey::~CRegistryKey() {
  Close();
  Reset();
  SetLastError(0);
}

void CRegistryKey::Reset() {
  readOnly = false;
  handle = nullptr;
  location = RegistryLocation();
  lastName.clear();
  lastError = 0;
  errorText.clear();
}

void CRegistryKey::Close() {
  if (handle) RegCloseKey(handle);
  handle = nullptr;
}

// Leaves the object describing the key even when opening fails, so that GetFullName can still name
// it. The return value depends on the handle alone; readOnly is also true when both attempts
// failed.
bool CRegistryKey::Open(const RegistryLocation& where, HANDLE transaction) {
  SetLastError(0);
  location = where;
  lastName = where.path;
  HKEY root = RootKey(where.root);
  // Only HKEY_LOCAL_MACHINE gets the 64-bit view flag; for other roots view64 has no effect on the
  // open, though GetFullName still shows it.
  REGSAM extra = (root == HKEY_LOCAL_MACHINE && where.view64) ? KEY_WOW64_64KEY : 0;
  // Both attempts share this call and differ only in the access asked for. The create functions
  // open a key that already exists, so no separate existence check is needed.
  auto create = [&](REGSAM access) {
    return transaction ? RegCreateKeyTransactedW(root, where.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                 access | extra, nullptr, &handle, nullptr, transaction, nullptr)
                       : RegCreateKeyExW(root, where.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access | extra,
                                         nullptr, &handle, nullptr);
  };
  LSTATUS result = create(KEY_ALL_ACCESS);
  if (result != ERROR_SUCCESS) {
    // Any failure of the first attempt leads here, not just a denied access. The handle is cleared
    // before the retry, so that nothing from the failed call can be taken for an open key.
    readOnly = true;
    handle = nullptr;
    result = create(KEY_READ);
    if (result != ERROR_SUCCESS) handle = nullptr;
  }
  // Records the result of the last attempt: a key that opened read-only ends with lastError 0, and
  // the reason full access failed is not kept.
  SetError(static_cast<DWORD>(result));
  if (readOnly && LogLevelEnabled(6)) LogClient("REG").Net(L"ReadOnly: " + GetFullName());
  if (handle) SetLastError(0);
  return handle != nullptr;
}

bool RegistryDamageSeen() { return s_damageSeen; }

// Value calls pass their result through here, so lastError and errorText describe the latest one
// only. A caller that wants an earlier failure must read it before the next call on the same
// object.
bool CRegistryKey::SetError(DWORD code) {
  Noted(static_cast<LSTATUS>(code));
  errorText.clear();
  lastError = code;
  if (code == 0) return true;
  errorText = L"Error(" + std::to_wstring(code) + L") " + FormatSystemMessage(code, true);
  return false;
}

// lastName is added only after a failure. It holds the value or sub-key name last worked on, or
// the whole path when the open itself failed.
std::wstring CRegistryKey::GetFullName() const {
  std::wstring name = RootPrefix(location.root) + location.path;
  if (location.view64) name += L" (64-bit hive)";
  if (lastError != 0) return errorText + L": " + name + L"(" + lastName + L")";
  return name;
}

// Returns the bytes with their type and leaves recording the result to the caller. After four
// rounds that were all too small it gives up with ERROR_MORE_DATA.
LSTATUS CRegistryKey::Query(const std::wstring& name, DWORD firstSize, DWORD& type, std::vector<BYTE>& data) {
  DWORD size = firstSize;
  LSTATUS result;
  // A value can grow between the two calls; a few rounds settle it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    data.assign(size, 0);
    DWORD got = size;
    result = RegQueryValueExW(handle, name.c_str(), nullptr, &type, data.data(), &got);
    if (result != ERROR_MORE_DATA) {
      // Cuts the zero padding off, so that data.size() is the stored length; GetBinary would
      // otherwise append the whole buffer.
      if (result == ERROR_SUCCESS) data.resize(got);
      return result;
    }
    // With a first size of 2048 and a value of 5000 bytes, the next round uses 5000. Doubling
    // covers a reported size that is no larger than the one just tried, so each round gets more
    // room.
    size = got > size ? got : size * 2;
  }
  return result;
}

bool CRegistryKey::GetValue(std::wstring& text, const std::wstring& name) {
  lastName = name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (!SetError(static_cast<DWORD>(Query(name, 1024 * sizeof(WCHAR), type, data)))) return false;
  // The registry does not guarantee a terminator, and SetValue stores none, so the text ends at
  // the first null or at the end of the data, whichever comes first. An odd last byte is dropped
  // by the division.
  if (type == REG_SZ) {
    const auto* units = reinterpret_cast<const wchar_t*>(data.data());
    size_t count = data.size() / sizeof(WCHAR);
    size_t end = 0;
    while (end < count && units[end] != 0) ++end;
    text.assign(units, end);
    return true;
  }
  if (type == REG_DWORD && data.size() >= sizeof(DWORD)) {
    DWORD number;
    std::memcpy(&number, data.data(), sizeof number);
    text = std::to_wstring(number);
    return true;
  }
  return false;
}

// Goes through the text form, so a REG_SZ "12ab" gives 12 and a REG_DWORD of 0xFFFFFFFF travels as
// "4294967295" and arrives as -1. number is untouched when the read fails.
bool CRegistryKey::GetValue(int& number, const std::wstring& name) {
  std::wstring text;
  if (!GetValue(text, name)) return false;
  number = ParseInt(text);
  return true;
}

bool CRegistryKey::SetValue(const std::wstring& text, const std::wstring& name) {
  lastName = name;
  return SetError(static_cast<DWORD>(RegSetValueExW(handle, name.c_str(), 0, REG_SZ,
                                                    reinterpret_cast<const BYTE*>(text.data()),
                                                    static_cast<DWORD>(text.size() * sizeof(WCHAR)))));
}

bool CRegistryKey::SetValue(DWORD number, const std::wstring& name) {
  lastName = name;
  return SetError(static_cast<DWORD>(
      RegSetValueExW(handle, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number)));
}

bool CRegistryKey::GetBinary(const std::wstring& name, CByteBuffer& buffer) {
  lastName = name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (SetError(static_cast<DWORD>(Query(name, 2048, type, data))) && !data.empty())
    buffer.Append(data.data(), static_cast<DWORD>(data.size()));
  // Reports on the buffer and not on the read: bytes that were in it before the call make this
  // true even after a failed read. lastError tells the two apart.
  return buffer.length > 0;
}

bool CRegistryKey::SetBinary(const std::wstring& name, const CByteBuffer& buffer) {
  lastName = name;
  return SetError(static_cast<DWORD>(RegSetValueExW(handle, name.c_str(), 0, REG_BINARY, buffer.data, buffer.length)));
}

bool CRegistryKey::EraseValue(const std::wstring& name) {
  lastName = name;
  return SetError(static_cast<DWORD>(RegDeleteValueW(handle, name.c_str())));
}

// Any result other than success or ERROR_MORE_DATA ends the loop, the normal end of the list
// included. lastError is not changed, so an enumeration failure does not show there.
bool CRegistryKey::EnumSubKeys(std::vector<std::wstring>& names) {
  if (!handle) return false;
  WCHAR name[kNameBuffer];
  for (DWORD index = 0;; ++index) {
    // The call overwrites size with the length of the name, without its terminator, so the full
    // capacity has to be set again for each index.
    DWORD size = kNameBuffer;
    LSTATUS result = Noted(RegEnumKeyExW(handle, index, name, &size, nullptr, nullptr, nullptr, nullptr));
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  return !names.empty();
}

bool CRegistryKey::GetSubKeyNames(std::set<std::wstring>& names) {
  if (!handle) return false;
  std::vector<std::wstring> list;
  EnumSubKeys(list);
  names.insert(list.begin(), list.end());
  return !names.empty();
}

bool CRegistryKey::EnumValues(std::map<std::wstring, DWORD>& values) {
  if (!handle) return false;
  WCHAR name[kNameBuffer];
  for (DWORD index = 0;; ++index) {
    DWORD size = kNameBuffer, type = REG_NONE;
    LSTATUS result = Noted(RegEnumValueW(handle, index, name, &size, nullptr, &type, nullptr, nullptr));
    // A name that does not fit the buffer is passed over, and the enumeration goes on with the
    // next index.
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) break;
    values[std::wstring(name, size)] = type;
  }
  SetLastError(0);
  return !values.empty();
}

// The types are collected first and the values read afterwards by name. Each read goes through
// GetValue, so lastName and lastError change on the way.
bool CRegistryKey::ReadAllStrings(std::map<std::wstring, std::wstring>& values) {
  std::map<std::wstring, DWORD> types;
  EnumValues(types);
  for (const auto& [name, type] : types) {
    std::wstring text;
    if (type == REG_SZ) {
      GetValue(text, name);
    } else if (type == REG_DWORD) {
      int number = 0;
      // The signed number form is used here, so a REG_DWORD of 0xFFFFFFFF is listed as "-1", while
      // GetValue's text form gives "4294967295".
      if (GetValue(number, name)) text = std::to_wstring(number);
    }
    values[name] = text;
  }
  return !values.empty();
}

bool CRegistryKey::ReadAllBinary(std::map<std::wstring, CByteBuffer>& values) {
  std::map<std::wstring, DWORD> types;
  EnumValues(types);
  for (const auto& [name, type] : types) {
    if (type != REG_BINARY) continue;
    CByteBuffer buffer(1024);
    GetBinary(name, buffer);
    // emplace keeps an entry that already exists, so the old one is removed first and the value
    // just read wins.
    values.erase(name);
    values.emplace(name, buffer);
  }
  return !values.empty();
}

// Recurses through EraseAll, because RegDeleteKeyW refuses a key that still has sub-keys. The
// child's handle is closed before the delete, since Windows keeps a deleted key until its last
// handle is closed.
bool CRegistryKey::EraseKey(const std::wstring& name) {
  RegistryLocation child = location;
  AppendKeyPath(child, name);
  CRegistryKey sub(child);
  sub.EraseAll();
  sub.Close();
  lastName = name;
  return SetError(static_cast<DWORD>(RegDeleteKeyW(handle, name.c_str())));
}

// Names are gathered before anything is deleted: deleting during an enumeration shifts the indexes
// and would skip entries. ReadAllStrings serves as the name list because it holds values of every
// type, with empty text for those it does not convert. One failed delete does not stop the rest.
void CRegistryKey::EraseAll() {
  std::map<std::wstring, std::wstring> values;
  std::vector<std::wstring> subKeys;
  ReadAllStrings(values);
  EnumSubKeys(subKeys);
  LogClient log("REG");
  for (const auto& entry : values) {
    lastName = entry.first;
    if (!SetError(static_cast<DWORD>(RegDeleteValueW(handle, entry.first.c_str()))) && LogLevelEnabled(3))
      log.Info(L"EraseValue(" + entry.first + L") failed: " + errorText);
  }
  for (const auto& name : subKeys) {
    if (!EraseKey(name) && LogLevelEnabled(3)) log.Info(L"EraseKey(" + name + L") failed: " + errorText);
  }
}

void CRegistryKey::CopyTo(CRegistryKey& destination) {
  LogClient log("REG");
  if (LogLevelEnabled(3)) {
    log.Info(L"CopySource:      " + GetFullName());
    log.Info(L"CopyDestination: " + destination.GetFullName());
  }
  std::map<std::wstring, std::wstring> strings;
  std::map<std::wstring, CByteBuffer> binaries;
  std::vector<std::wstring> subKeys;
  ReadAllStrings(strings);
  ReadAllBinary(binaries);
  EnumSubKeys(subKeys);
  for (const auto& [name, text] : strings) {
    if (!destination.SetValue(text, name) && LogLevelEnabled(3))
      log.Info(L"CopyTo/SetValue(" + text + L", " + name + L") failed " + destination.errorText);
  }
  // Must follow the string loop: ReadAllStrings lists binary values too, with empty text, so each
  // was just written as an empty REG_SZ, and this write puts the real bytes and type in its place.
  for (const auto& [name, buffer] : binaries) {
    if (!destination.SetBinary(name, buffer) && LogLevelEnabled(3))
      log.Info(L"CopyTo/SetBinary(" + name + L") failed " + destination.errorText);
  }
  for (const auto& name : subKeys) {
    CRegistryKey from(location.root, location.path + L"\\" + name, location.view64);
    // Opening the destination creates it, so a sub-key without values or children is copied as
    // well.
    CRegistryKey to(destination.location.root, destination.location.path + L"\\" + name,
                    destination.location.view64);
    from.CopyTo(to);
  }
}
