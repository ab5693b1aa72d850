/*
 * Keeps an account's client id and authorization key in the registry, with the key encrypted
 * before it is written. Both ways of saving a key go through Store, which protects it first and
 * then hands everything to one WriteValues call. Reading tries the protected value and falls back
 * to a plain one, which is converted on the way. Nothing is cached between calls, so each read
 * goes to the registry, and a null registry singleton gives empty strings or false.
 */
#include "config/CredentialStore.h"

#include <map>

#include "Core/ByteBuffer.h"
#include "Core/LogFile.h"
#include "Core/PlatformSupport.h"
#include "config/SecureEncryption.h"

namespace {

const wchar_t kClientId[] = L"Client Id";
const wchar_t kPlain[] = L"Authorization";
const wchar_t kProtected[] = L"~Authorization";

PlatformSupport* Registry() { return PlatformSupport::m_pSingleton; }

}  // namespace

CCredentialStore::CCredentialStore(const RegistryLocation& location, const std::wstring& host,
                                   const std::wstring& userName)
    : m_location(location), m_host(host), m_userName(userName) {}

RegistryLocation CCredentialStore::StoreLocation() const {
  RegistryLocation location = m_location;
  location.path += L"\\" + m_host + L"\\" + m_userName;
  return location;
}

std::wstring CCredentialStore::GetClientId() {
  std::wstring id;
  if (Registry()) Registry()->ReadString(StoreLocation(), kClientId, id);
  return id;
}

bool CCredentialStore::SetClientId(const std::wstring& clientId) {
  if (!Registry()) return false;
  // Each answer to a ping saves the id again: the one already stored is kept without a write (a write
  // is a transaction on disk, and it makes every reader of the registry read the database afresh for
  // a while).
  std::wstring stored;
  if (Registry()->ReadString(StoreLocation(), kClientId, stored) && stored == clientId) return true;
  return Registry()->WriteValues(StoreLocation(), {{kClientId, clientId}}, {});
}

bool CCredentialStore::SetAuthorization(const std::wstring& key) { return Store(nullptr, key); }

bool CCredentialStore::SetClientIdAndAuthorization(const std::wstring& clientId, const std::wstring& key) {
  return Store(&clientId, key);
}

bool CCredentialStore::Store(const std::wstring* clientId, const std::wstring& key) {
  try {
    CByteBuffer blob(1024);
    // Protection comes before the write, so a failure here returns with the stored key untouched.
    if (!ProtectText(kPlain, key, blob, CredentialEntropy())) return false;
    if (!Registry()) return false;
    std::map<std::wstring, std::wstring> strings;
    // A null id, as SetAuthorization passes, leaves the map empty, so the write carries just the
    // key.
    if (clientId) strings[kClientId] = *clientId;
    if (Registry()->WriteValues(StoreLocation(), strings, {{kProtected, blob}})) return true;
    LogClient(L"CCC").Error(L"the authorization key could not be stored in " + StoreLocation().path +
                            L"; the stored one is kept");
    return false;
  } catch (...) {
    return false;
  }
}

std::wstring CCredentialStore::ReadProtected() {
  try {
    if (!Registry()) return std::wstring();
    CByteBuffer blob(1024);
    Registry()->ReadBinary(StoreLocation(), kProtected, blob);
    // The length decides, not the result of ReadBinary: an empty blob counts as no key.
    if (blob.length == 0) return std::wstring();
    std::wstring key;
    bool machineScope = false;
    if (!UnprotectText(blob, key, machineScope, CredentialEntropy())) return std::wstring();
    if (machineScope) {
      if (LogLevelEnabled(3)) LogClient(L"CCC").Info(L"upgrading credentials to machine-level encryption");
      // The outcome of storing again is not checked, because the key is already decrypted and is
      // returned either way.
      SetAuthorization(key);
    }
    return key;
  } catch (...) {
    return std::wstring();
  }
}

std::wstring CCredentialStore::GetAuthorization() {
  std::wstring key = ReadProtected();
  // Empty stands for a missing value, a failed decryption or an exception alike; each leads on to
  // the plain value.
  if (!key.empty()) return key;
  std::wstring plain;
  if (Registry()) Registry()->ReadString(StoreLocation(), kPlain, plain);
  // The plain value is deleted after the protected write has succeeded; deleting it earlier could
  // lose the last copy. If the write fails, the key is still returned and the next call tries
  // again.
  if (!plain.empty() && SetAuthorization(plain)) Registry()->DeleteValue(StoreLocation(), kPlain);
  return plain;
}

void CCredentialStore::DeleteAuthorization() {
  if (!Registry()) return;
  // With the plain value gone first, a GetAuthorization between the two deletions cannot find it
  // and store it protected again.
  Registry()->DeleteValue(StoreLocation(), kPlain);
  Registry()->DeleteValue(StoreLocation(), kProtected);
}
