// The server's answer to an accepted login, and to every srv_notify_account_settings: an XML document
// whose root is "account" (properties and capabilities) or "settings" (that account part, the desktop
// and company properties and the brand variables). CLoginReplyParser applies it to the account record
// CServerAccountInfo, the agent configuration, the feature switches and the brand variables:
//
//   CLoginReplyParser parser(payloadText, accountInfo);
//   if (!parser.Parse()) ...                      // not well-formed: nothing changed
//   g_FeatureManager()->SetFromCapabilities(accountInfo);
//
// Each list is made of child elements (their names do not matter) carrying the key in the attribute
// "name" and the value as text. A value counts as true only when it is "Y", "y" or "true".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "config/FeatureManager.h"

// What the server told at login and in account notices. Every operation takes the record's own lock
// and no other; the lock is not re-entrant.
class CServerAccountInfo : public ILoginReplyRecord {
 public:
  // Every text empty, no capability.
  CServerAccountInfo();
  ~CServerAccountInfo() override;
  void Clear();

  void SetFullName(const std::wstring& text);
  void SetEmail(const std::wstring& text);
  void SetRemoteName(const std::wstring& text);
  void SetRemoteId(const std::wstring& text);
  void SetTimeout(const std::wstring& text);
  void SetSequence(const std::wstring& text);
  void SetUploadSpeed(const std::wstring& text);
  void SetUploadSpeedKbps(const std::wstring& text);
  void SetDownloadSpeedKbps(const std::wstring& text);
  // Replaces the list of capability codes.
  void SetCapabilities(const std::vector<int32_t>& codes);

  std::wstring GetFullName();
  std::wstring GetEmail();
  std::wstring GetRemoteName();
  std::wstring GetRemoteId();
  std::wstring GetTimeout();
  std::wstring GetSequence();
  std::wstring GetUploadSpeed();
  // The speeds read as decimal integers (0 for text that is not a number).
  int GetUploadSpeedKbps();
  int GetDownloadSpeedKbps();
  std::vector<int32_t> GetCapabilities();
  bool HasCapability(int number) override;

 private:
  // A copy of the field, taken under the lock.
  std::wstring Read(const std::wstring& field);
  void Write(std::wstring& field, const std::wstring& text);

  CSLockable m_lock;
  // Under m_lock:
  std::wstring m_fullName, m_email, m_remoteName, m_remoteId, m_timeout, m_sequence, m_uploadSpeed,
      m_uploadSpeedKbps, m_downloadSpeedKbps;
  std::vector<int32_t> m_capabilities;
};

class CLoginReplyParser {
 public:
  // Both are borrowed for the parser's life.
  CLoginReplyParser(const std::wstring& replyText, CServerAccountInfo& account);
  // False, changing nothing, when the text is not an XML document; true otherwise (also for a root it
  // does not know, which changes nothing).
  bool Parse();

 private:
  const std::wstring& m_text;
  CServerAccountInfo& m_account;
};
