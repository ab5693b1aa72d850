/*
 * Answers directory queries and logon checks by passing them to a COM component and turning the
 * outcome into text. RegisterHandlers connects three message types to handlers; each handler reads
 * its parameters from the payload, calls the matching CActiveDirectory method and replies through
 * Answer. Each operation first marks the directory as used on the scoreboard, then works with its
 * own component instance, which is released when the operation ends. The return value selects an
 * ok or an error reply, but Authenticate returns true even for failures and reports them as a
 * number at the start of its text.
 */
#include "services/ActiveDirectory.h"

#include <cwchar>
#include <exception>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/ParameterList.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "scoreboard/TarvoScoreboard.h"
#include "win_directory.h"
#include "windows.h"

namespace {

constexpr char kDirectorySource[] = "ActiveDirectory.cpp";

// The client is created on first use and then shared by all callers in this file.
LogClient& DirectoryLog() {
  static LogClient log("AD*");
  return log;
}

// The cast to unsigned shows a negative HRESULT by its bits, so E_FAIL becomes "0x80004005". The
// longest text is ten characters plus the terminator, which fits the buffer; small values are not
// padded.
std::wstring HresultText(HRESULT result) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%x", static_cast<unsigned>(result));
  return text;
}

// A failure on the way to the component's calls: the HRESULT and the message of the COM error.
struct ComFailure {
  HRESULT result = S_OK;
  std::wstring Message() const { return ComErrorMessage(result); }
  // The interface identifier of the error's information, in registry form (none here: all zeros).
  static std::wstring Interface() { return L"{00000000-0000-0000-0000-000000000000}"; }
};

// A new instance of the component, released at the end of the operation.
class ComponentInstance {
 public:
  // Creation errors are stored and not thrown, so an owner must ask Failed() before it calls
  // through the arrow operator.
  ComponentInstance() {
    IDirectoryComponent* component = nullptr;
    const HRESULT result = CreateDirectoryComponent(&component);
    if (FAILED(result)) {
      m_failure.result = result;
    } else if (component == nullptr) {
      m_failure.result = E_POINTER;  // the component lacks the interface
    }
    m_component = component;
  }
  // Runs on early returns and on exceptions too, so the operations need no release calls of their
  // own for the component.
  ~ComponentInstance() {
    if (m_component) m_component->Release();
  }
  // A copy would hold the same pointer and release the one reference twice.
  ComponentInstance(const ComponentInstance&) = delete;
  ComponentInstance& operator=(const ComponentInstance&) = delete;

  bool Failed() const { return m_component == nullptr; }
  const ComFailure& Failure() const { return m_failure; }
  // Does not test for null. It may be used only after Failed() has returned false.
  IDirectoryComponent* operator->() const { return m_component; }

 private:
  IDirectoryComponent* m_component = nullptr;
  ComFailure m_failure;
};

void MarkDirectoryUsed() {
  // The scoreboard pointer may be null; the mark is then skipped and the directory operation still
  // goes on.
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetActiveDirectoryEnabled();
}

// clear() alone only sets the length to zero and leaves the characters in the buffer. Writing
// through volatile keeps the compiler from dropping the zeroing as a store nobody reads.
void WipeSecret(std::wstring& secret) {
  for (wchar_t& ch : secret) *static_cast<volatile wchar_t*>(&ch) = 0;
  secret.clear();
}

}  // namespace

bool CActiveDirectory::FindResultsXml(const std::wstring& query, std::wstring& result) {
  MarkDirectoryUsed();
  // The return value depends on whether the result is empty, so text left over from the caller
  // must go first.
  result.clear();
  try {
    ComponentInstance component;
    if (component.Failed()) {
      const ComFailure& failure = component.Failure();
      DirectoryLog().Error(L"COM error while querying Active Directory: HRESULT:" + HresultText(failure.result) +
                           L", message: " + failure.Message() + L", clsid: " + ComFailure::Interface());
      return false;
    }
    std::wstring xml;
    const HRESULT hr = component->findResultsXml(query, &xml);
    if (SUCCEEDED(hr)) {
      result = xml;
    } else {
      result = L"API_ERROR;" + HresultText(hr);
      DirectoryLog().Info(L"findResultsXml(" + query + L") failed with error " + HresultText(hr));
    }
  } catch (const std::exception&) {
    result.clear();
    DirectoryLog().Error(L"Unknown error while querying Active Directory");
  }
  // True means that there is text to send, which may be the XML or the API_ERROR text. A
  // successful query that yields empty XML returns false.
  return !result.empty();
}

bool CActiveDirectory::GetChildItemsXml(const std::wstring& distinguishedName, bool resolveReferences,
                                        std::wstring& result) {
  MarkDirectoryUsed();
  result.clear();
  try {
    ComponentInstance component;
    if (component.Failed()) {
      const ComFailure& failure = component.Failure();
      DirectoryLog().Error(L"COM error while calling QueryGroups: HRESULT:" + HresultText(failure.result) +
                           L", message: " + failure.Message() + L", clsid: " + ComFailure::Interface());
      return false;
    }
    // The setting belongs to the instance, which is new for each call, so it has to be made before
    // the items are fetched.
    HRESULT hr = component->setResolveReferences(resolveReferences ? 1 : 0);
    if (FAILED(hr)) {
      result = L"API_ERROR;" + HresultText(hr);
      DirectoryLog().Info(std::wstring(L"setResolveReferences(") + (resolveReferences ? L"true" : L"false") +
                          L") failed with error " + HresultText(hr));
      return false;
    }
    std::wstring xml;
    // An empty name is passed as a null pointer, not as an empty string, so the component can tell
    // that no name was given.
    hr = component->GetChildItemsXml(distinguishedName.empty() ? nullptr : distinguishedName.c_str(), &xml);
    if (SUCCEEDED(hr)) {
      result = xml;
      return true;
    }
    result = L"API_ERROR;" + HresultText(hr);
    DirectoryLog().Info(L"GetChildItemsXml(" + distinguishedName + L") failed with error " + HresultText(hr));
    return false;
  } catch (const std::exception&) {
    // Drops anything stored before the exception, so the caller gets false with an empty text.
    result.clear();
    DirectoryLog().Error(L"Unknown error while calling QueryGroups");
    return false;
  }
}

bool CActiveDirectory::Authenticate(const std::wstring& userName, const std::wstring& password, std::wstring& result,
                                    const std::wstring& domain) {
  MarkDirectoryUsed();
  Check(!userName.empty(), "!userName.empty()", __LINE__, kDirectorySource);
  Check(!password.empty(), "!password.empty()", __LINE__, kDirectorySource);
  Check(!domain.empty(), "!domain.empty()", __LINE__, kDirectorySource);
  // Names the user and the domain but leaves the password out of the log.
  DirectoryLog().Info(L"Authenticating: " + userName + L", domain=" + domain);
  try {
    ComponentInstance component;
    if (component.Failed()) {
      const ComFailure& failure = component.Failure();
      // Failures before a real outcome use the same "code:message" form as the component's answer,
      // with -10 as the code. The method then returns true, so the caller has to read the number
      // to learn the outcome.
      result = L"-10:COM error while authenticating. HRESULT=" + HresultText(failure.result) + L", message: " +
               failure.Message();
      DirectoryLog().Error(L"COM error while authenticating: HRESULT:" + HresultText(failure.result) +
                           L", message: " + failure.Message());
      return true;
    }
    IDirectoryAuthenticationResult* outcome = nullptr;
    const HRESULT hr = component->Authenticate(userName, password, domain, &outcome);
    if (FAILED(hr) || outcome == nullptr) {
      // A call that succeeds but delivers no object is reported as E_POINTER, since its own
      // HRESULT would look like success.
      const HRESULT shown = FAILED(hr) ? hr : E_POINTER;
      result = L"-10:API error while authenticating. HRESULT=" + HresultText(shown);
      DirectoryLog().Info(L"API error while authenticating for " + userName + L" code = " + HresultText(shown));
      return true;
    }
    LONG code = 0;
    std::wstring message;
    HRESULT read = outcome->get_ResultCode(&code);
    // The message is read only if the code could be read, so the variable keeps the first failure
    // for the report below.
    if (SUCCEEDED(read)) read = outcome->get_Message(&message);
    // Released before the outcome is examined, so the success and the failure branch both leave it
    // released.
    outcome->Release();
    if (SUCCEEDED(read)) {
      // Code 0 with the message "OK" gives "0:OK". The code is decimal here but hexadecimal in the
      // log, where 1326 appears as 0x52e.
      result = std::to_wstring(code) + L":" + message;
      wchar_t hex[16];
      std::swprintf(hex, 16, L"%x", static_cast<unsigned>(code));
      DirectoryLog().Info(std::wstring(L"Authenticated call sucessful, result code: 0x") + hex);
    } else {
      result = L"-10:API error getting authentication result. HRESULT=" + HresultText(read);
      DirectoryLog().Info(L"Error getting authentication result, code = " + HresultText(read));
    }
  } catch (const std::exception&) {
    result = L"-10:Unknown error while authenticating";
    DirectoryLog().Error(L"Unknown error while authenticating");
  }
  return true;
}

void CActiveDirectoryServices::RegisterHandlers() {
  // The dispatcher is given the addresses of member handlers, so this object must stay alive for
  // as long as they are registered.
  GetDispatcher()->RegisterHandler(srv_ad_find_results_xml, &m_find);
  GetDispatcher()->RegisterHandler(srv_ad_get_child_items_xml, &m_children);
  GetDispatcher()->RegisterHandler(srv_ad_is_authenticated, &m_authenticate);
}

bool CActiveDirectoryServices::Answer(bool ok, const std::wstring& text, const CTarvoMessage& request) {
  // The two send calls take their arguments in opposite order: the message id comes first for ok
  // and last for an error.
  return ok ? SendOk(request.GetMessageId(), text) : SendError(text, request.GetMessageId());
}

bool CActiveDirectoryServices::c_m_SrvAdFindResultsXml::Handle(CTarvoMessage& message) {
  const CParameterList parameters(message.GetPayloadText());
  std::wstring result;
  const bool ok = CActiveDirectory::FindResultsXml(parameters.GetString(L"query"), result);
  return m_pFamily->Answer(ok, result, message);
}

bool CActiveDirectoryServices::c_m_SrvAdGetChildItemsXml::Handle(CTarvoMessage& message) {
  const CParameterList parameters(message.GetPayloadText());
  std::wstring result;
  const bool ok = CActiveDirectory::GetChildItemsXml(parameters.GetString(L"DN"),
                                                     parameters.GetBool(L"resolveReferences"), result);
  return m_pFamily->Answer(ok, result, message);
}

bool CActiveDirectoryServices::c_m_SrvAdIsAuthenticated::Handle(CTarvoMessage& message) {
  std::wstring password;
  std::wstring result;
  bool ok = false;
  {
    CParameterList parameters(message.GetPayloadText());
    password = parameters.GetString(L"password");
    ok = CActiveDirectory::Authenticate(parameters.GetString(L"username"), password, result,
                                        parameters.GetString(L"domain"));
  }
  // Comes after Authenticate, which reads the password by reference, and before the reply, so the
  // local copy is not kept while the answer is sent.
  WipeSecret(password);
  return m_pFamily->Answer(ok, result, message);
}
