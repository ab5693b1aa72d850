// CCredentialStore reads and writes the client id and the authorization key of one account on one server
// host, in the registry key <agent key>\<host>\<user name>. The client id is plain text ("Client Id");
// the authorization key is a secret and is stored only protected ("~Authorization", REG_BINARY). A key
// still found in plain text ("Authorization") is read and moved into the protected form at once.
// Made on the stack for one operation of the client settings; it holds no handle and no lock.
#pragma once

#include <string>

#include "Core/RegistryKey.h"

class CCredentialStore {
 public:
  CCredentialStore(const RegistryLocation& location, const std::wstring& host, const std::wstring& userName);

  // Empty when missing.
  std::wstring GetClientId();
  // True when the id was kept; an id already stored is not written again.
  bool SetClientId(const std::wstring& clientId);
  // The protected key, else the plain one (then moved into the protected form); empty when none.
  std::wstring GetAuthorization();
  // Stores the key protected: true when it was kept. A failure (protection, or a write that did not
  // reach the store: a full disk, an I/O error) leaves the stored key as it was and is logged.
  bool SetAuthorization(const std::wstring& key);
  // Stores the client id and the key together, in one registry transaction: both are kept or neither
  // is, so a failed write never pairs a new id with an old key.
  bool SetClientIdAndAuthorization(const std::wstring& clientId, const std::wstring& key);
  // Deletes the plain value, then the protected one.
  void DeleteAuthorization();

  // The store's key: the location's path + "\" + host + "\" + user name.
  RegistryLocation StoreLocation() const;

 private:
  std::wstring ReadProtected();
  // Protects the key and writes it, with the client id when one is given, in one transaction.
  bool Store(const std::wstring* clientId, const std::wstring& key);

  RegistryLocation m_location;
  std::wstring m_host;
  std::wstring m_userName;
};
