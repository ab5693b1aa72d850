// Stands in for the directory component that the directory bridge creates by its class identifier
// (90903A5B-B7C7-349D-A429-39F721BD9745) and uses through its dispatch interface
// (3B0EF2A9-5B46-3601-A0E6-E4BE8DA070CD): the same calls in the same order, over OpenLDAP's libldap.
// What differs: the component is "installed" when TARVO_DIRECTORY_URI names an LDAP server
// ("ldap://host:port", "ldaps://...", "ldapi://..."); the directory's base is TARVO_DIRECTORY_BASE, else
// the server's first naming context. Texts are wide strings (a null BSTR is a null pointer), results
// come back through out pointers, and _com_error's message is ComErrorMessage.
//
// The component's own forms (its choice, as the bridge leaves them open):
// - findResultsXml: the query is an LDAP filter, searched in the whole directory below the base (1,000
//   entries at most): <results><entry dn="..."><attribute name="cn"><value>...</value></attribute>
//   </entry>...</results>; no entry gives an empty text. Password attributes are never returned.
// - GetChildItemsXml: the entries one level below the name (null: the base):
//   <children dn="..."><item dn="..." name="<first value of the RDN>" class="<last objectClass>"/>...
//   </children>.
// - setResolveReferences: whether later calls of this instance follow the server's referrals.
// - Authenticate: the user (uid) is looked up below the domain's base ("example.com" gives
//   "dc=example,dc=com"; an empty domain: the directory's base), then bound with the password. Result
//   code 0 "Authenticated"; 1 "Invalid user name or password" (also an unknown user, an empty password,
//   which would otherwise be an anonymous bind, and a domain that is no domain name). A password goes to
//   a server that is not on this machine only over TLS (ldaps, or StartTLS on ldap); it is neither kept
//   nor logged, and its copies are wiped after the bind.
// - Every connection, bind and search is bounded (10 s each; SetDirectoryTimeoutForTests). A failure of
//   the server or the connection is an HRESULT: 0x80072000 | (LDAP result code & 0xFF).
#pragma once

#include <string>

#include "win_types.h"

#ifndef SUCCEEDED
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#endif
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);

// The authentication result object: its code, then its message.
class IDirectoryAuthenticationResult {
 public:
  virtual HRESULT get_ResultCode(LONG* code) = 0;
  virtual HRESULT get_Message(std::wstring* message) = 0;
  virtual void Release() = 0;

 protected:
  ~IDirectoryAuthenticationResult() = default;
};

// One instance of the component; Release ends it (and its connection).
class IDirectoryComponent {
 public:
  virtual HRESULT findResultsXml(const std::wstring& query, std::wstring* xml) = 0;
  virtual HRESULT GetChildItemsXml(const wchar_t* distinguishedName, std::wstring* xml) = 0;
  virtual HRESULT setResolveReferences(LONG flag) = 0;
  virtual HRESULT Authenticate(const std::wstring& user, const std::wstring& password, const std::wstring& domain,
                               IDirectoryAuthenticationResult** result) = 0;
  virtual void Release() = 0;

 protected:
  ~IDirectoryComponent() = default;
};

// CoCreateInstance of the component: S_OK with a new instance; REGDB_E_CLASSNOTREG when it is not
// installed (no TARVO_DIRECTORY_URI, or one libldap does not take); E_POINTER for a null out pointer.
HRESULT CreateDirectoryComponent(IDirectoryComponent** component);

// The message of a COM error (_com_error::ErrorMessage): the system's text of the HRESULT without its
// line break, else "IDispatch error #<n>" for an interface's own codes from 0x80040200, else
// "Unknown error 0x<HRESULT in upper-case hex>".
std::wstring ComErrorMessage(HRESULT result);

namespace platform::test {
// The bound of each connection, bind and search (milliseconds); 0 or less: the standard 10 s.
void SetDirectoryTimeoutForTests(int milliseconds);
}  // namespace platform::test
