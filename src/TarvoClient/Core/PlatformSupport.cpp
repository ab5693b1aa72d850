/*
 * Gives access to registry values through an implementation that can be exchanged. PlatformSupport
 * owns a CPlatform and forwards to it; SetImplementation must come first, since without one the
 * calls either fail a Check or return false. CPlatformWindowsStd opens a CRegistryKey for each
 * operation and keeps no key between calls. Its shared state here is the store of numbers already
 * read, guarded by m_keptLock and tied to registry marks. WriteValues groups its writes in one
 * transaction.
 */
#include "PlatformSupport.h"

#include "Check.h"
#include "LogFile.h"
#include "ktmw32.h"

// Set by the constructor and used by ShutdownPlatformSupport; it does not own the object.
PlatformSupport* PlatformSupport::m_pSingleton = nullptr;

namespace {
constexpr const char* kSource = "PlatformSupport";
// The numbers kept stay few (the agent reads a handful often); the limit only bounds a caller of many.
constexpr size_t kKeptNumbersLimit = 64;
}

void CPlatformWindowsStd::OnMaintenanceTimer(const wchar_t*) {}

// The number is handed over as decimal text, and a failed write is not reported. The kept numbers
// are not updated here: ReadNumber relies on the registry mark to notice the change.
void CPlatformWindowsStd::WriteNumber(const RegistryLocation& location, const std::wstring& name, int32_t number) {
  CRegistryKey key(location);
  key.SetValue(std::to_wstring(number), name);
}

void CPlatformWindowsStd::WriteString(const RegistryLocation& location, const std::wstring& name,
                                      const std::wstring& text) {
  CRegistryKey key(location);
  key.SetValue(text, name);
}

bool CPlatformWindowsStd::ReadNumber(const RegistryLocation& location, const std::wstring& name, int32_t& number) {
  // The mark is taken before the read, so a change made meanwhile makes the next mark differ.
  platform::RegistryMark mark;
  // Without a mark the kept numbers are neither consulted nor filled, and the registry is read
  // directly.
  const bool marked = platform::GetRegistryMark(RegistryRootKey(location.root), mark);
  std::wstring id;
  if (marked) {
    // Root and registry view are part of the id, because the same path and name can hold different
    // values in the 32-bit and 64-bit views.
    id = std::to_wstring(location.root) + (location.view64 ? L"|64|" : L"|32|") + location.path + L"|" + name;
    std::lock_guard<std::mutex> guard(m_keptLock);
    auto found = m_keptNumbers.find(id);
    // An entry counts only while its mark equals the present one. It may also record that the
    // value is missing: then false is returned and number stays untouched, as after a real read.
    if (found != m_keptNumbers.end() && found->second.mark == mark) {
      if (found->second.found) number = found->second.number;
      return found->second.found;
    }
  }
  // The registry is read without holding the lock. Two threads may therefore read the same value
  // at once, and the later one overwrites the entry.
  CRegistryKey key(location);
  int value = 0;
  const bool read = key.GetValue(value, name);
  // On failure number keeps what the caller put there, so it can be preset with a default.
  if (read) number = value;
  // Only a value read, or one the key does not hold, is kept: another failure is read again next time.
  const bool settled = read || (key.IsOpen() && key.lastError == ERROR_FILE_NOT_FOUND);
  if (marked && settled && !RegistryDamageSeen()) {
    std::lock_guard<std::mutex> guard(m_keptLock);
    // The whole store is emptied at 64 entries instead of picking one to drop; the cost is merely
    // that the numbers are read again.
    if (m_keptNumbers.size() >= kKeptNumbersLimit) m_keptNumbers.clear();
    m_keptNumbers[id] = KeptNumber{mark, read, value};
  }
  return read;
}

bool CPlatformWindowsStd::ReadString(const RegistryLocation& location, const std::wstring& name,
                                     std::wstring& text) {
  CRegistryKey key(location);
  if (key.GetValue(text, name)) return true;
  // A missing value is an ordinary outcome and is not logged; other failures are traced.
  if (key.lastError != ERROR_FILE_NOT_FOUND && LogLevelEnabled(5)) LogClient("PLA").Trace(key.GetFullName());
  // Unlike ReadNumber, a failed read does not leave the caller's earlier content in place.
  text.clear();
  return false;
}

void CPlatformWindowsStd::WriteBinary(const RegistryLocation& location, const std::wstring& name,
                                      const CByteBuffer& data) {
  CRegistryKey key(location);
  key.SetBinary(name, data);
}

void CPlatformWindowsStd::ReadBinary(const RegistryLocation& location, const std::wstring& name, CByteBuffer& data) {
  CRegistryKey key(location);
  key.GetBinary(name, data);
}

void CPlatformWindowsStd::DeleteValue(const RegistryLocation& location, const std::wstring& name) {
  CRegistryKey key(location);
  key.EraseValue(name);
}

void CPlatformWindowsStd::ReadAllStrings(const RegistryLocation& location,
                                         std::map<std::wstring, std::wstring>& values) {
  CRegistryKey key(location);
  key.ReadAllStrings(values);
}

void CPlatformWindowsStd::ReadAllBinary(const RegistryLocation& location,
                                        std::map<std::wstring, CByteBuffer>& values) {
  CRegistryKey key(location);
  key.ReadAllBinary(values);
}

// All values are kept or none: true is returned only after the commit has succeeded. With both
// maps empty the key must still open.
bool CPlatformWindowsStd::WriteValues(const RegistryLocation& location,
                                      const std::map<std::wstring, std::wstring>& strings,
                                      const std::map<std::wstring, CByteBuffer>& binaries) {
  HANDLE transaction = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
  // CreateTransaction reports failure with INVALID_HANDLE_VALUE, not with null.
  if (transaction == INVALID_HANDLE_VALUE) return false;
  bool written;
  std::wstring failure;
  {
    // The inner block ends the key's life before the transaction is committed.
    CRegistryKey key(location, transaction);
    written = key.IsOpen();
    // Both loops stop at the first failure, so the key still describes that failure when its text
    // is taken below.
    for (auto it = strings.begin(); written && it != strings.end(); ++it) written = key.SetValue(it->second, it->first);
    for (auto it = binaries.begin(); written && it != binaries.end(); ++it) written = key.SetBinary(it->first, it->second);
    if (!written) failure = key.GetFullName();
  }
  if (written && !CommitTransaction(transaction)) {
    // Read at once, before building the key object below can change the last error.
    DWORD error = GetLastError();
    CRegistryKey described;  // only to describe the failure as the key's own ones are
    described.location = location;
    described.lastName = L"commit";
    described.SetError(error);
    failure = described.GetFullName();
    written = false;
  }
  CloseHandle(transaction);  // rolls back what was not committed
  if (!written && LogLevelEnabled(5)) LogClient("PLA").Trace(L"values not kept: " + failure);
  return written;
}

// The leading :: selects the free function; without it the method would call itself.
std::wstring CPlatformWindowsStd::GetLocalAppDataFolder() { return ::GetLocalAppDataFolder(); }

// Registers this object for ShutdownPlatformSupport; the Assert expects that none was registered
// before.
PlatformSupport::PlatformSupport() {
  Assert(m_pSingleton == nullptr, "m_pSingleton == NULL", 9, kSource);
  m_pSingleton = this;
}

PlatformSupport::~PlatformSupport() = default;

// Takes ownership of the pointer. The implementation it replaces is destroyed without a call of
// its Shutdown; null leaves none.
void PlatformSupport::SetImplementation(CPlatform* implementation) { impl.reset(implementation); }

// The implementation is shut down while it still exists and then destroyed. A second call does
// nothing, and later operations behave as if none had been set.
void PlatformSupport::Shutdown() {
  if (!impl) return;
  impl->Shutdown();
  impl.reset();
}

void PlatformSupport::WriteString(const RegistryLocation& location, const std::wstring& name,
                                  const std::wstring& text) {
  // Returning the void call leaves the method, so the Check is reached only without an
  // implementation. The forwarding methods below that contain a Check work the same way.
  if (impl) return impl->WriteString(location, name, text);
  Check(false, "FALSE", 57, kSource);
}

bool PlatformSupport::ReadString(const RegistryLocation& location, const std::wstring& name, std::wstring& text) {
  if (impl) return impl->ReadString(location, name, text);
  Check(false, "FALSE", 68, kSource);
  return false;
}

void PlatformSupport::WriteNumber(const RegistryLocation& location, const std::wstring& name, int32_t number) {
  if (impl) return impl->WriteNumber(location, name, number);
  Check(false, "FALSE", 81, kSource);
}

bool PlatformSupport::ReadNumber(const RegistryLocation& location, const std::wstring& name, int32_t& number) {
  // No Check here, unlike ReadString: a missing implementation looks like a missing value, and
  // number is unchanged.
  return impl ? impl->ReadNumber(location, name, number) : false;
}

void PlatformSupport::WriteBinary(const RegistryLocation& location, const std::wstring& name,
                                  const CByteBuffer& data) {
  if (impl) return impl->WriteBinary(location, name, data);
  Check(false, "FALSE", 103, kSource);
}

void PlatformSupport::ReadBinary(const RegistryLocation& location, const std::wstring& name, CByteBuffer& data) {
  if (impl) return impl->ReadBinary(location, name, data);
  Check(false, "FALSE", 114, kSource);
}

void PlatformSupport::DeleteValue(const RegistryLocation& location, const std::wstring& name) {
  if (impl) return impl->DeleteValue(location, name);
  Check(false, "FALSE", 126, kSource);
}

void PlatformSupport::ReadAllStrings(const RegistryLocation& location, std::map<std::wstring, std::wstring>& values) {
  if (impl) return impl->ReadAllStrings(location, values);
  Check(false, "FALSE", 138, kSource);
}

void PlatformSupport::ReadAllBinary(const RegistryLocation& location, std::map<std::wstring, CByteBuffer>& values) {
  if (impl) return impl->ReadAllBinary(location, values);
  Check(false, "FALSE", 150, kSource);
}

bool PlatformSupport::WriteValues(const RegistryLocation& location, const std::map<std::wstring, std::wstring>& strings,
                                  const std::map<std::wstring, CByteBuffer>& binaries) {
  // A missing implementation gives false, which tells the caller that nothing was kept.
  return impl ? impl->WriteValues(location, strings, binaries) : false;
}

void ShutdownPlatformSupport() {
  // Does nothing when no PlatformSupport was ever constructed.
  if (PlatformSupport::m_pSingleton) PlatformSupport::m_pSingleton->Shutdown();
}

std::wstring GetLocalAppDataFolder() {
  // SHGetFolderPathW takes no buffer size and expects room for MAX_PATH characters.
  WCHAR path[MAX_PATH];
  // Results other than S_OK, S_FALSE among them, give an empty text, which callers must tell from
  // a folder before appending to it.
  if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return std::wstring();
  return path;
}
