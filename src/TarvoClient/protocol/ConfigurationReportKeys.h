// Which configuration keys the configuration report sends to the server. A key goes in when it is not
// in the never-reported list and does not begin with "$" or "@"; the always-reported keys go in even
// when the settings store holds no value for them (with their default); the flagged keys are written
// with the report's flag set. Secrets are never reported.
#pragma once

#include <string>
#include <vector>

namespace Protocol {

const std::vector<std::wstring>& NeverReportedKeys();
const std::vector<std::wstring>& FlaggedReportKeys();
const std::vector<std::wstring>& AlwaysReportedKeys();
// Not in NeverReportedKeys and not beginning with "$" or "@".
bool IsReportedKey(const std::wstring& key);

// The consent and security keys that only the user of this PC changes: the server's remote settings
// (srv_notify_configuration) never set them ("remote_access_enable", "print_enable",
// "disable_encryption").
const std::vector<std::wstring>& LocallyControlledKeys();
// Whether the server's remote settings may set the key: not one of LocallyControlledKeys.
bool IsRemotelySettableKey(const std::wstring& key);

}  // namespace Protocol
