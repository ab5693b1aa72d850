/*
 * Wraps a request's content in the XML envelope, records the text in the message log and passes it
 * to the base class's retrying send. SendRequest and SendRawRequest differ in the callback that
 * writes the content, and both go through SendDocument. They fail until SetServerAddress has
 * stored an address, which has a lock of its own.
 */
#include "NamedPipeClient.h"

#include "Core/Check.h"
#include "Core/Utf8Stream.h"
#include "Core/XmlWriter.h"
#include "NamedPipeMessageLog.h"
#include "scoreboard/ScoreboardNotification.h"

CNamedPipeClient::CNamedPipeClient(INamedPipeErrorHandler* errorHandler, CNamedPipeMessageLog* messageLog)
    : m_errorHandler(errorHandler), m_messageLog(messageLog) {}

bool CNamedPipeClient::SetServerAddress(const std::wstring& address) {
  Check(address.length() > 0, "serverAddress.length() > 0", 21, "NamedPipeClient");
  CSLockGuard guard(m_addressLock);
  m_serverAddress = address;
  return true;
}

void CNamedPipeClient::ClearServerAddress() {
  CSLockGuard guard(m_addressLock);
  m_serverAddress.clear();
}

std::wstring CNamedPipeClient::GetServerAddress() {
  CSLockGuard guard(m_addressLock);
  return m_serverAddress;
}

template <typename WriteContent>
bool CNamedPipeClient::SendDocument(const std::wstring& name, WriteContent writeContent) {
  // Works on a copy, so the lock is not held through the tries, and clearing or changing the
  // address meanwhile does not affect this request.
  const std::wstring address = GetServerAddress();
  if (address.empty()) return false;
  CUtf8StreamMem out;
  {
    CXmlWriter xml(out, false, false);
    xml.StartElement(std::wstring(L"request"), false);
    xml.WriteAttribute(std::wstring(L"name"), name);
    xml.CloseStartTag();
    xml.StartElement(std::wstring(L"data"), true);
    writeContent(xml);
    xml.EndElement();
    xml.EndElement();
  }
  // The log names a request by its name, as the peer's dispatcher does.
  if (m_messageLog) m_messageLog->Add(false, name, out.GetText());
  // The qualified call bypasses this class's Send, which would log the same text again under the
  // address.
  if (CNamedPipeBase::Send(address, out.GetText())) return true;
  if (m_errorHandler) m_errorHandler->OnPipeSendFailed();
  return false;
}

bool CNamedPipeClient::SendRequest(const std::wstring& name, IStreamableScoreboardNotification& object) {
  return SendDocument(name, [&](CXmlWriter& xml) { object.WriteXml(xml); });
}

bool CNamedPipeClient::SendRawRequest(const std::wstring& name, const std::string& fragment) {
  return SendDocument(name, [&](CXmlWriter& xml) { xml.WriteXml(fragment); });
}

// The error handler is not told of a failure here; the caller has the result alone.
bool CNamedPipeClient::Send(const std::wstring& address, const std::string& text) {
  if (m_messageLog) m_messageLog->Add(false, address, text);
  return CNamedPipeBase::Send(address, text);
}
