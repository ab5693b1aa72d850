/*
 * Decides by fixed key lists what the configuration report may carry and what the server may set.
 * Each list is built on its first use and returned by reference.
 */
#include "ConfigurationReportKeys.h"

#include <algorithm>

#include "Core/Secrets.h"

namespace Protocol {

const std::vector<std::wstring>& NeverReportedKeys() {
  static const std::vector<std::wstring> keys = [] {
    // Starting from CredentialKeys keeps every key listed there out of the report without naming
    // it again here.
    std::vector<std::wstring> list = CredentialKeys();
    list.insert(list.end(), {L"loglevel", L"filters", L"$beta_updates4.11"});
    return list;
  }();
  return keys;
}

const std::vector<std::wstring>& FlaggedReportKeys() {
  static const std::vector<std::wstring> keys = {L"dummy"};
  return keys;
}

const std::vector<std::wstring>& AlwaysReportedKeys() {
  static const std::vector<std::wstring> keys = {L"default_restore_folder", L"print_enable", L"desktop_name",
                                                 L"limited_backup", L"remote_access_enable"};
  return keys;
}

bool IsReportedKey(const std::wstring& key) {
  // "$beta_updates4.11" already stops here by its first character; "loglevel" passes and is
  // refused by the list search below.
  if (!key.empty() && (key[0] == L'$' || key[0] == L'@')) return false;
  const std::vector<std::wstring>& never = NeverReportedKeys();
  return std::find(never.begin(), never.end(), key) == never.end();
}

const std::vector<std::wstring>& LocallyControlledKeys() {
  static const std::vector<std::wstring> keys = {L"remote_access_enable", L"print_enable", L"disable_encryption"};
  return keys;
}

bool IsRemotelySettableKey(const std::wstring& key) {
  const std::vector<std::wstring>& local = LocallyControlledKeys();
  // A key missing from the list counts as settable: "print_enable" gives false, "desktop_name"
  // true.
  return std::find(local.begin(), local.end(), key) == local.end();
}

}  // namespace Protocol
