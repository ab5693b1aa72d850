#include "Core/Secrets.h"

#include <algorithm>

const std::vector<std::wstring>& CredentialKeys() {
  static const std::vector<std::wstring> keys = {L"password", L"ticket", L"proxy_password"};
  return keys;
}

bool IsSecretKey(const std::wstring& key) {
  const std::vector<std::wstring>& keys = CredentialKeys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}
