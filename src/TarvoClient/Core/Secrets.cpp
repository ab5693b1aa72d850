#include "Core/Secrets.h"

#include <algorithm>

#include "Core/StringUtil.h"

namespace {

// The value of the attribute "n" of a start tag (its text from "<" up to the closing ">"), or "".
std::string PropKey(const std::string& tag) {
  for (size_t at = tag.find("n="); at != std::string::npos; at = tag.find("n=", at + 1)) {
    if (at == 0 || !(tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\r' || tag[at - 1] == '\n'))
      continue;
    const size_t open = at + 2;
    if (open >= tag.size() || (tag[open] != '"' && tag[open] != '\'')) continue;
    const size_t close = tag.find(tag[open], open + 1);
    if (close == std::string::npos) return std::string();
    return tag.substr(open + 1, close - open - 1);
  }
  return std::string();
}

// Appends the mask for the value that begins at the position, unless it is empty; the value ends at the
// next "<". Returns where it ends, npos at the end of the text.
size_t AppendMaskFor(const std::string& text, size_t at, std::string& masked) {
  const size_t valueEnd = text.find('<', at);
  if (valueEnd != at) masked += _W2S(kSecretMask);
  return valueEnd;
}

// The text with the value of every "prop" element whose key is a credential ("proxy_password" travels in
// the "$configuration" report) replaced by the mask.
std::string MaskSecretProps(const std::string& text) {
  std::string masked;
  masked.reserve(text.size());
  size_t at = 0;
  for (size_t open = text.find("<prop"); open != std::string::npos; open = text.find("<prop", at)) {
    const size_t tagEnd = text.find('>', open);
    if (tagEnd == std::string::npos) break;
    masked.append(text, at, tagEnd + 1 - at);
    at = tagEnd + 1;
    const std::string tag = text.substr(open, tagEnd - open);
    if (tag.size() > 5 && std::string(" \t\r\n").find(tag[5]) == std::string::npos) continue;  // "<property"
    if (text[tagEnd - 1] == '/' || !IsSecretKey(_S2W(PropKey(tag)))) continue;
    const size_t valueEnd = AppendMaskFor(text, at, masked);
    if (valueEnd == std::string::npos) return masked;
    at = valueEnd;
  }
  masked.append(text, at, std::string::npos);
  return masked;
}

// The text with the text of every "proxyPassword" element (the network configuration's report carries
// the proxy passwords in the clear) replaced by the mask.
std::string MaskProxyPasswords(const std::string& text) {
  const std::string tag = "<proxyPassword>";
  std::string masked;
  size_t copied = 0;
  for (size_t open = text.find(tag); open != std::string::npos; open = text.find(tag, copied)) {
    const size_t valueStart = open + tag.size();
    masked.append(text, copied, valueStart - copied);
    const size_t valueEnd = AppendMaskFor(text, valueStart, masked);
    if (valueEnd == std::string::npos) return masked;
    copied = valueEnd;
  }
  masked.append(text, copied, std::string::npos);
  return masked;
}

}  // namespace

const std::vector<std::wstring>& CredentialKeys() {
  static const std::vector<std::wstring> keys = {L"password", L"ticket", L"proxy_password"};
  return keys;
}

bool IsSecretKey(const std::wstring& key) {
  const std::vector<std::wstring>& keys = CredentialKeys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string MaskCredentialsInXmlText(const std::string& text) { return MaskProxyPasswords(MaskSecretProps(text)); }
