// Registry access for the whole agent. A RegistryLocation names a key (root number, path below the root,
// 64-bit-view flag); a CRegistryKey opens that key when constructed - full access, creating it and its
// missing parents, else read-only - and offers typed value reads and writes, enumeration, recursive copy
// and erase. Every call records its Windows result in lastError/errorText, so callers and log lines can
// say what failed (GetFullName). Nothing throws; a key that failed to open fails every call. A key object
// belongs to one thread at a time.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ByteBuffer.h"
#include "windows.h"

// Root numbers: 0 HKEY_CLASSES_ROOT, 1 HKEY_CURRENT_CONFIG, 2 HKEY_CURRENT_USER, 3 HKEY_LOCAL_MACHINE,
// 4 HKEY_USERS, 5 HKEY_DYN_DATA; any other number opens HKEY_CURRENT_USER. view64 matters only for root 3.
struct RegistryLocation {
  int32_t root = 2;
  std::wstring path;
  bool view64 = false;

  RegistryLocation() = default;
  RegistryLocation(int32_t r, const std::wstring& p, bool v = false) : root(r), path(p), view64(v) {}
};

// The predefined key of a root number, as above.
HKEY RegistryRootKey(int32_t root);
// Appends "\" + name to the path (one trailing "\" removed first; no "\" for an empty path); an empty
// name changes nothing.
void AppendKeyPath(RegistryLocation& location, const std::wstring& name);
// Moves the last component of the path (after one trailing "\" is removed) into name; a path without
// "\" is left as it is (trailing "\" removed) and name untouched.
void SplitKeyPath(RegistryLocation& location, std::wstring& name);
// SplitKeyPath without the name.
void RemoveLastKeyComponent(RegistryLocation& location);
// Whether a registry call of this process met a damaged registry database (ERROR_REGISTRY_CORRUPT):
// the configuration it holds cannot be read, so what was read is not the configuration.
bool RegistryDamageSeen();

class CRegistryKey {
 public:
  // Opens (and creates) the key; see the header comment.
  explicit CRegistryKey(const RegistryLocation& location);
  // The same, inside a registry transaction (ktmw32.h): what the key writes is kept only when the caller
  // commits the transaction, and nobody else sees it before.
  CRegistryKey(const RegistryLocation& location, HANDLE transaction);
  CRegistryKey(int32_t root, const std::wstring& path, bool view64);
  // An unopened key: every call fails.
  CRegistryKey();
  // Closes the key and sets the thread's last error to 0.
  ~CRegistryKey();
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  void Close();
  bool IsOpen() const { return handle != nullptr; }

  // REG_SZ as its text, REG_DWORD as unsigned decimal text; another type gives false with lastError 0.
  // A value longer than the first buffer is read again with the size the registry reports. On failure
  // the out text is untouched.
  bool GetValue(std::wstring& text, const std::wstring& name);
  // The text form converted as a signed decimal number (blanks and sign allowed, stops at the first
  // non-digit, no digits give 0); numbers beyond 32 bits wrap, so a REG_DWORD keeps its bits.
  bool GetValue(int& number, const std::wstring& name);
  // REG_SZ without terminator.
  bool SetValue(const std::wstring& text, const std::wstring& name);
  // REG_DWORD.
  bool SetValue(DWORD number, const std::wstring& name);
  // Appends the value's bytes, whatever its type; true when the buffer then holds at least one byte.
  bool GetBinary(const std::wstring& name, CByteBuffer& buffer);
  bool SetBinary(const std::wstring& name, const CByteBuffer& buffer);
  bool EraseValue(const std::wstring& name);

  // Names of the direct sub-keys in the registry's order, appended; true when the container is not empty.
  bool EnumSubKeys(std::vector<std::wstring>& names);
  bool GetSubKeyNames(std::set<std::wstring>& names);
  // Value name to type; ends with the thread's last error 0.
  bool EnumValues(std::map<std::wstring, DWORD>& values);
  // Every value: REG_SZ as text, REG_DWORD as the decimal text of GetValue's number form, others empty.
  bool ReadAllStrings(std::map<std::wstring, std::wstring>& values);
  // Every REG_BINARY value.
  bool ReadAllBinary(std::map<std::wstring, CByteBuffer>& values);
  // Empties the sub-key recursively and deletes it.
  bool EraseKey(const std::wstring& name);
  // Deletes every value and sub-key of this key; failures are logged under "REG".
  void EraseAll();
  // Copies values (numbers as REG_SZ text, binaries as REG_BINARY) and, recursively, sub-keys.
  void CopyTo(CRegistryKey& destination);

  // "HKCU\path" (+ " (64-bit hive)"); after a failure errorText + ": " + that + "(" + lastName + ")".
  std::wstring GetFullName() const;
  // Records the code and its system text; true for 0.
  bool SetError(DWORD code);

  bool readOnly = false;
  HKEY handle = nullptr;
  RegistryLocation location;
  std::wstring lastName;
  DWORD lastError = 0;
  std::wstring errorText;

 private:
  bool Open(const RegistryLocation& where, HANDLE transaction);
  void Reset();
  // Reads the value's raw bytes, growing the buffer to the reported size when it is too small.
  LSTATUS Query(const std::wstring& name, DWORD firstSize, DWORD& type, std::vector<BYTE>& data);
};
