// The directory component over OpenLDAP's libldap (win_directory.h): one connection per instance, every
// operation asynchronous with an explicit bound, so that no server can hold the caller longer.
#define LDAP_DEPRECATED 0
#include <ldap.h>

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ErrorsInternal.h"
#include "SettingsInternal.h"
#include "StringsInternal.h"
#include "StringsInternal.h"
#include "win_directory.h"
#include "win_error.h"
#include "win_sysinfo.h"

namespace platform {
namespace {

// Ten seconds, used by TimeoutMs() whenever no positive override is set.
constexpr int kStandardTimeoutMs = 10000;
// Sent with each search as the most entries the server may return; Search() treats reaching it as
// a usable, shortened answer.
constexpr int kSizeLimit = 1000;
// Zero or a negative number means the standard bound. Atomic, because it can change while another
// thread starts an operation.
std::atomic<int> g_timeoutMs{0};

int TimeoutMs() {
  const int configured = g_timeoutMs.load();
  return configured > 0 ? configured : kStandardTimeoutMs;
}

// tv_usec must stay below one million, so whole seconds are split off: 2500 ms becomes 2 s and
// 500000 us.
timeval Bound() {
  const int ms = TimeoutMs();
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

// Puts the low byte of an LDAP code into a failing HRESULT: 32 (no such object) gives 0x80072020,
// and libldap's own negative codes fold too, -5 giving 0x800720FB. Even LDAP_SUCCESS would come
// out as a failure, so callers test for it first.
HRESULT FromLdap(int code) { return static_cast<HRESULT>(0x80072000u | (static_cast<unsigned>(code) & 0xFFu)); }

std::wstring Wide(const char* text, size_t length) { return Utf8ToWide(text, length); }

// Overwrites the bytes of a copy of a secret before it is freed.
void Wipe(std::string& secret) {
  // explicit_bzero is used because an ordinary memset before the string is freed may be optimised
  // away.
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// Serves both attribute values and element text, hence the quotes. Each source character is looked
// at once, so the ampersand of an added entity is not escaped again.
void AppendEscapedXml(std::wstring& out, const std::wstring& text) {
  for (wchar_t ch : text) {
    switch (ch) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\'': out += L"&apos;"; break;
      default:
        // Characters XML 1.0 cannot hold are left out.
        if (ch >= 0x20 || ch == L'\t' || ch == L'\n' || ch == L'\r') out += ch;
    }
  }
}

// A value inside an LDAP filter: "*", "(", ")", "\" and NUL escaped (RFC 4515).
std::string EscapeFilterValue(const std::string& value) {
  std::string out;
  for (unsigned char ch : value) {
    if (ch == '*' || ch == '(' || ch == ')' || ch == '\\' || ch == 0) {
      // Room for the backslash, two hex digits and the terminating NUL: "a*b" becomes "a\2ab".
      // Other bytes, UTF-8 sequences included, pass unchanged.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "\\%02x", ch);
      out += escaped;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

// "example.com" as "dc=example,dc=com"; empty when a label is not a host-name label.
std::string DomainBase(const std::string& domain) {
  std::string base;
  size_t start = 0;
  // The "<=" gives an empty domain or a trailing dot one more round with an empty label, which is
  // refused. For "example.com" the last label ends at 11, start becomes 12 and the loop stops.
  while (start <= domain.size()) {
    size_t dot = domain.find('.', start);
    if (dot == std::string::npos) dot = domain.size();
    const std::string label = domain.substr(start, dot - start);
    if (label.empty()) return "";
    // With only letters, digits and hyphens let through, a label cannot bring in a comma or equals
    // sign that would change the DN's structure.
    for (unsigned char ch : label)
      if (!std::isalnum(ch) && ch != '-') return "";
    if (!base.empty()) base += ",";
    base += "dc=" + label;
    start = dot + 1;
  }
  return base;
}

// LDAP attribute names ignore case, so the comparison does too.
bool IsPasswordAttribute(const char* name) {
  for (const char* secret : {"userPassword", "unicodePwd", "authPassword", "sambaNTPassword", "sambaLMPassword"})
    if (strcasecmp(name, secret) == 0) return true;
  return false;
}

// Whether the server's address is this machine (the password then never crosses a network).
bool IsLocalUri(const std::string& uri) {
  if (uri.rfind("ldapi://", 0) == 0) return true;
  const size_t scheme = uri.find("://");
  if (scheme == std::string::npos) return false;
  std::string host = uri.substr(scheme + 3);
  host = host.substr(0, host.find('/'));
  // An IPv6 address has colons of its own, so the brackets are dealt with before a port is cut
  // off: "[::1]:389" gives "::1".
  if (!host.empty() && host.front() == '[') {
    host = host.substr(1, host.find(']') - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  // An exact match: any other spelling of a loopback address counts as remote, which makes
  // Authenticate() require TLS.
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// The verdict handed out by Authenticate(): code 0 for accepted, 1 for refused. There is no
// reference count, so the caller calls Release() once and the object is gone; the private
// destructor rules out other ways of destroying it.
class AuthenticationResult final : public IDirectoryAuthenticationResult {
 public:
  AuthenticationResult(LONG code, std::wstring message) : m_code(code), m_message(std::move(message)) {}
  HRESULT get_ResultCode(LONG* code) override {
    if (!code) return E_POINTER;
    *code = m_code;
    return S_OK;
  }
  HRESULT get_Message(std::wstring* message) override {
    if (!message) return E_POINTER;
    *message = m_message;
    return S_OK;
  }
  void Release() override { delete this; }

 private:
  ~AuthenticationResult() = default;
  LONG m_code;
  std::wstring m_message;
};

// Owns the LDAP handle from construction until Release(). Searches and binds are started
// asynchronously and then go through Wait(), which applies the time bound.
class LdapDirectory final : public IDirectoryComponent {
 public:
  LdapDirectory(LDAP* ld, std::string uri, std::string base) : m_ld(ld), m_uri(std::move(uri)), m_base(std::move(base)) {}

  HRESULT findResultsXml(const std::wstring& query, std::wstring* xml) override {
    if (!xml) return E_POINTER;
    LDAPMessage* result = nullptr;
    // The query is passed on as a complete LDAP filter. The null attribute list asks for all user
    // attributes, so password attributes are dropped in the loop below.
    HRESULT hr = Search(Base(), LDAP_SCOPE_SUBTREE, Narrow(query), nullptr, &result);
    if (hr != S_OK) return hr;
    std::wstring out;
    // Counted because a search without matches gives an empty string, not an empty results
    // element.
    int count = 0;
    for (LDAPMessage* entry = ldap_first_entry(m_ld, result); entry; entry = ldap_next_entry(m_ld, entry)) {
      ++count;
      out += L"<entry dn=\"";
      AppendEscapedXml(out, EntryDn(entry));
      out += L"\">";
      BerElement* ber = nullptr;
      for (char* name = ldap_first_attribute(m_ld, entry, &ber); name; name = ldap_next_attribute(m_ld, entry, ber)) {
        if (!IsPasswordAttribute(name)) {
          out += L"<attribute name=\"";
          AppendEscapedXml(out, Wide(name, std::strlen(name)));
          out += L"\">";
          berval** values = ldap_get_values_len(m_ld, entry, name);
          // The array ends with a null pointer and is itself null when there are no values.
          // Lengths come from bv_len because a value may contain NUL bytes.
          for (int i = 0; values && values[i]; ++i) {
            out += L"<value>";
            AppendEscapedXml(out, Wide(values[i]->bv_val, values[i]->bv_len));
            out += L"</value>";
          }
          ldap_value_free_len(values);
          out += L"</attribute>";
        }
        ldap_memfree(name);
      }
      // ber is only the cursor of the attribute walk. The 0 keeps ber_free from freeing the
      // buffer, which belongs to the message released later.
      if (ber) ber_free(ber, 0);
      out += L"</entry>";
    }
    ldap_msgfree(result);
    *xml = count == 0 ? std::wstring() : L"<results>" + out + L"</results>";
    return S_OK;
  }

  HRESULT GetChildItemsXml(const wchar_t* distinguishedName, std::wstring* xml) override {
    if (!xml) return E_POINTER;
    // A null name lists the children of the directory's base.
    const std::string parent = distinguishedName ? Narrow(distinguishedName) : Base();
    const char* attributes[] = {"objectClass", nullptr};
    LDAPMessage* result = nullptr;
    HRESULT hr = Search(parent, LDAP_SCOPE_ONELEVEL, "(objectClass=*)", attributes, &result);
    if (hr != S_OK) return hr;
    std::wstring out = L"<children dn=\"";
    AppendEscapedXml(out, Wide(parent.data(), parent.size()));
    out += L"\">";
    for (LDAPMessage* entry = ldap_first_entry(m_ld, result); entry; entry = ldap_next_entry(m_ld, entry)) {
      const std::wstring dn = EntryDn(entry);
      std::wstring name;
      LDAPDN parsed = nullptr;
      char* raw = ldap_get_dn(m_ld, entry);
      // The name is the first value of the leftmost DN part: "ou=People,dc=example,dc=com" gives
      // "People". If the DN cannot be parsed, the item is still listed, with an empty name.
      if (raw && ldap_str2dn(raw, &parsed, LDAP_DN_FORMAT_LDAPV3) == LDAP_SUCCESS && parsed && parsed[0] &&
          parsed[0][0]) {
        name = Wide(parsed[0][0]->la_value.bv_val, parsed[0][0]->la_value.bv_len);
      }
      if (parsed) ldap_dnfree(parsed);
      if (raw) ldap_memfree(raw);
      std::wstring objectClass;
      berval** classes = ldap_get_values_len(m_ld, entry, "objectClass");
      // Each round overwrites the last, so the final value stays: "top", "person", "inetOrgPerson"
      // in that order gives "inetOrgPerson".
      for (int i = 0; classes && classes[i]; ++i) objectClass = Wide(classes[i]->bv_val, classes[i]->bv_len);
      ldap_value_free_len(classes);
      out += L"<item dn=\"";
      AppendEscapedXml(out, dn);
      out += L"\" name=\"";
      AppendEscapedXml(out, name);
      out += L"\" class=\"";
      AppendEscapedXml(out, objectClass);
      out += L"\"/>";
    }
    ldap_msgfree(result);
    *xml = out + L"</children>";
    return S_OK;
  }

  HRESULT setResolveReferences(LONG flag) override {
    return ldap_set_option(m_ld, LDAP_OPT_REFERRALS, flag ? LDAP_OPT_ON : LDAP_OPT_OFF) == LDAP_OPT_SUCCESS
               ? S_OK
               : E_FAIL;
  }

  // Looks up the user's DN by uid, then binds as that DN with the password. A refusal is S_OK with
  // result code 1, and its text is the same for an unknown user and a wrong password; a failing
  // HRESULT means the question could not be settled.
  HRESULT Authenticate(const std::wstring& user, const std::wstring& password, const std::wstring& domain,
                       IDirectoryAuthenticationResult** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    const std::string base = domain.empty() ? Base() : DomainBase(Narrow(domain));
    // An empty password has to stop here: a simple bind with a DN and no password is an
    // unauthenticated bind, which a server may answer with success.
    if (user.empty() || password.empty() || base.empty()) return Answer(1, L"Invalid user name or password", result);
    if (!IsLocalUri(m_uri) && m_uri.rfind("ldaps://", 0) != 0) {
      // The password crosses the network only inside TLS.
      const int tls = ldap_start_tls_s(m_ld, nullptr, nullptr);
      if (tls != LDAP_SUCCESS) return FromLdap(tls);
    }
    // Only the DN is needed, so the server is asked for no attributes.
    const char* attributes[] = {LDAP_NO_ATTRS, nullptr};
    LDAPMessage* found = nullptr;
    // Escaping keeps the user name literal: "*" is searched as "\2a" and does not match every uid.
    HRESULT hr = Search(base, LDAP_SCOPE_SUBTREE, "(uid=" + EscapeFilterValue(Narrow(user)) + ")", attributes, &found);
    // A domain this directory does not hold has no such user either.
    if (hr == FromLdap(LDAP_NO_SUCH_OBJECT)) return Answer(1, L"Invalid user name or password", result);
    if (hr != S_OK) return hr;
    std::string dn;
    // Exactly one match is required. With two entries sharing a uid, dn stays empty and the login
    // is refused instead of picking one.
    if (ldap_count_entries(m_ld, found) == 1) {
      char* raw = ldap_get_dn(m_ld, ldap_first_entry(m_ld, found));
      if (raw) dn = raw;
      ldap_memfree(raw);
    }
    ldap_msgfree(found);
    if (dn.empty()) return Answer(1, L"Invalid user name or password", result);

    std::string secret = Narrow(password);
    const int code = Bind(dn, secret);
    // Wiped before the outcome is examined, so every return below leaves this copy cleared.
    Wipe(secret);
    if (code == LDAP_SUCCESS) return Answer(0, L"Authenticated", result);
    if (code == LDAP_INVALID_CREDENTIALS) return Answer(1, L"Invalid user name or password", result);
    return FromLdap(code);
  }

  void Release() override { delete this; }

  // An anonymous bind: the searches read what the directory shows everyone.
  int BindAnonymously() {
    std::string none;
    return Bind("", none);
  }

 private:
  ~LdapDirectory() { ldap_unbind_ext_s(m_ld, nullptr, nullptr); }

  static HRESULT Answer(LONG code, const std::wstring& message, IDirectoryAuthenticationResult** result) {
    *result = new AuthenticationResult(code, message);
    return S_OK;
  }

  // Found on first use and kept. If the lookup fails m_base stays empty, so the next call asks the
  // server again.
  std::string Base() {
    if (m_base.empty()) {
      // The server's first naming context.
      const char* attributes[] = {"namingContexts", nullptr};
      LDAPMessage* result = nullptr;
      if (Search("", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, &result) == S_OK) {
        LDAPMessage* entry = ldap_first_entry(m_ld, result);
        berval** values = entry ? ldap_get_values_len(m_ld, entry, "namingContexts") : nullptr;
        if (values && values[0]) m_base.assign(values[0]->bv_val, values[0]->bv_len);
        ldap_value_free_len(values);
        ldap_msgfree(result);
      }
    }
    return m_base;
  }

  std::wstring EntryDn(LDAPMessage* entry) {
    char* raw = ldap_get_dn(m_ld, entry);
    std::wstring dn = raw ? Wide(raw, std::strlen(raw)) : std::wstring();
    ldap_memfree(raw);
    return dn;
  }

  // Waits for the whole answer of the operation within the bound; abandons it when the bound passes.
  int Wait(int messageId, LDAPMessage** result) {
    timeval tv = Bound();
    // LDAP_MSG_ALL gathers the entries and the final result into one chain, which a single
    // ldap_msgfree releases. Zero means the time ran out, a negative number an error.
    const int got = ldap_result(m_ld, messageId, LDAP_MSG_ALL, &tv, result);
    if (got > 0) return LDAP_SUCCESS;
    ldap_abandon_ext(m_ld, messageId, nullptr, nullptr);
    if (*result) ldap_msgfree(*result);
    *result = nullptr;
    if (got == 0) return LDAP_TIMEOUT;
    int error = LDAP_OTHER;
    ldap_get_option(m_ld, LDAP_OPT_RESULT_CODE, &error);
    // A failed wait must not report success, since callers would then use a null result.
    return error == LDAP_SUCCESS ? LDAP_OTHER : error;
  }

  int Bind(const std::string& dn, std::string& secret) {
    // The berval points into secret without copying it, so secret has to outlive the call that
    // sends it.
    berval credentials{static_cast<ber_len_t>(secret.size()), secret.data()};
    int messageId = -1;
    int code = ldap_sasl_bind(m_ld, dn.empty() ? nullptr : dn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr,
                              nullptr, &messageId);
    if (code != LDAP_SUCCESS) return code;
    LDAPMessage* result = nullptr;
    code = Wait(messageId, &result);
    if (code != LDAP_SUCCESS) return code;
    int outcome = LDAP_OTHER;
    // Two codes matter: whether the reply could be parsed, and the server's own verdict in
    // outcome. The final 1 makes the call free the message.
    code = ldap_parse_result(m_ld, result, &outcome, nullptr, nullptr, nullptr, nullptr, 1);
    return code == LDAP_SUCCESS ? outcome : code;
  }

  // On S_OK the caller owns *result and must free it with ldap_msgfree; on failure it is null.
  HRESULT Search(const std::string& base, int scope, const std::string& filter, const char** attributes,
                 LDAPMessage** result) {
    *result = nullptr;
    timeval tv = Bound();
    int messageId = -1;
    int code = ldap_search_ext(m_ld, base.c_str(), scope, filter.c_str(), const_cast<char**>(attributes), 0, nullptr,
                               nullptr, &tv, kSizeLimit, &messageId);
    if (code != LDAP_SUCCESS) return FromLdap(code);
    code = Wait(messageId, result);
    if (code != LDAP_SUCCESS) return FromLdap(code);
    int outcome = LDAP_OTHER;
    code = ldap_parse_result(m_ld, *result, &outcome, nullptr, nullptr, nullptr, nullptr, 0);
    // A size-limit outcome still carries entries, so a search matching 1500 returns up to 1000 of
    // them as a success.
    if (code != LDAP_SUCCESS || (outcome != LDAP_SUCCESS && outcome != LDAP_SIZELIMIT_EXCEEDED)) {
      ldap_msgfree(*result);
      *result = nullptr;
      return FromLdap(code != LDAP_SUCCESS ? code : outcome);
    }
    return S_OK;
  }

  LDAP* m_ld;
  std::string m_uri;
  std::string m_base;
};

}  // namespace
}  // namespace platform

using namespace platform;

// Without a configured address the component reports itself as not registered. On success the
// caller owns it and ends it with Release().
HRESULT CreateDirectoryComponent(IDirectoryComponent** component) {
  if (!component) return E_POINTER;
  *component = nullptr;
  const std::string uri = Setting("TARVO_DIRECTORY_URI");
  if (uri.empty()) return REGDB_E_CLASSNOTREG;
  LDAP* ld = nullptr;
  // This only prepares the handle; the server is first contacted by the anonymous bind below, so
  // an unreachable one shows up there.
  if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS || !ld) return REGDB_E_CLASSNOTREG;
  const int version = LDAP_VERSION3;
  timeval tv = Bound();
  // Set before the first operation: libldap otherwise speaks version 2, which has no StartTLS.
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &tv);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  auto* directory = new LdapDirectory(ld, uri, Setting("TARVO_DIRECTORY_BASE"));
  const int bound = directory->BindAnonymously();
  if (bound != LDAP_SUCCESS) {
    // The object already owns ld, so releasing it closes the handle too.
    directory->Release();
    return FromLdap(bound);
  }
  *component = directory;
  return S_OK;
}

// Prefers the system's text without its trailing line breaks, and builds a numbered message only
// when there is none.
std::wstring ComErrorMessage(HRESULT result) {
  std::wstring text = SystemMessageText(static_cast<DWORD>(result));
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  if (!text.empty()) return text;
  const DWORD code = static_cast<DWORD>(result);
  wchar_t buffer[64];
  // Codes in this range are shown as their offset from its start: 0x80040205 gives "IDispatch
  // error #5".
  if (code >= 0x80040200u && code <= 0x8004FFFFu) {
    std::swprintf(buffer, 64, L"IDispatch error #%d", static_cast<int>(code - 0x80040200u));
  } else {
    std::swprintf(buffer, 64, L"Unknown error 0x%0lX", static_cast<unsigned long>(code));
  }
  return buffer;
}

namespace platform::test {
// Zero or less restores the standard bound. Later waits of an existing connection follow the
// change, but its network timeout was fixed at creation.
void SetDirectoryTimeoutForTests(int milliseconds) { g_timeoutMs = milliseconds; }
}  // namespace platform::test
