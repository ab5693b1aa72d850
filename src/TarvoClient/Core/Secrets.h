// The credential keys: the configuration values the settings store keeps protected ("password",
// "ticket", "proxy_password"). Every place that shows, logs, reports or saves configuration values or
// messages that carry them (the settings log, the configuration reports, the scoreboard's saved
// envelopes, the pipe message log, the web-API transcript) asks IsSecretKey and writes kSecretMask
// in place of such a value.
#pragma once

#include <string>
#include <vector>

// The fixed text that replaces a secret value.
inline constexpr const wchar_t* kSecretMask = L"********";

// The credential keys, in a fixed order.
const std::vector<std::wstring>& CredentialKeys();

// Whether the key (exactly, case-sensitive) is one of the credential keys.
bool IsSecretKey(const std::wstring& key);

// The text with the value of every credential an XML text of the agent may carry replaced by
// kSecretMask: the content of each "prop" element whose "n" is a credential key (the configuration
// report) and of each "proxyPassword" element (the network configuration's report). The text is
// scanned as text, so that one that does not parse is masked too: a value ends at the next "<", which
// its own text cannot hold unescaped; an empty value stays empty.
std::string MaskCredentialsInXmlText(const std::string& text);
