/*
 * Gives a service family its way to the session and a helper that saves name/value pairs as XML.
 * The forwarding methods call straight through the borrowed dispatcher pointer without testing it,
 * so it must be valid before the first call. They keep no state and add no checks; results come
 * back as the dispatcher gives them.
 */
#include "ProtocolHandlerBase.h"

#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XmlWriter.h"
#include "config/PathTools.h"

ServerCtrl* CProtocolHandlerBase::GetControl() { return m_pDispatcher->GetControl(); }

LogClient& CProtocolHandlerBase::GetLog() { return m_pDispatcher->GetLog(); }

bool CProtocolHandlerBase::IsRunning() { return m_pDispatcher->IsRunning(); }

bool CProtocolHandlerBase::SendMessage(const CTarvoMessage& message) { return m_pDispatcher->SendMessage(message); }

bool CProtocolHandlerBase::SendError(const std::wstring& errorText, int32_t requestId) {
  return m_pDispatcher->SendError(errorText, requestId);
}

bool CProtocolHandlerBase::SendNotImplemented(int32_t requestId) {
  // Goes to the dispatcher directly, so a family that overrides SendError does not see this
  // answer.
  return m_pDispatcher->SendError(L"NOT_YET_IMPLEMENTED", requestId);
}

bool CProtocolHandlerBase::SendOk(int32_t requestId, const std::wstring& text) {
  return m_pDispatcher->SendOk(requestId, text);
}

bool CProtocolHandlerBase::IsSocketConnected() { return m_pDispatcher->IsSocketConnected(); }

void CProtocolHandlerBase::RequestDisconnect(const std::wstring& reason) { m_pDispatcher->RequestDisconnect(reason); }

IProtocolDispatcherInterface* CProtocolHandlerBase::GetService(const std::wstring& key) {
  return m_pDispatcher->GetService(key);
}

std::wstring CProtocolHandlerBase::MakeTempFileName(const std::wstring& name, const std::wstring& extension) {
  // The leading :: selects the free function; without it the member would call itself without end.
  return ::MakeTempFileName(name, extension);
}

std::wstring CProtocolHandlerBase::WriteValuesFile(const std::wstring& idText,
                                                   const std::map<std::wstring, std::wstring>& values,
                                                   const std::wstring& rootElement, const std::wstring& listElement) {
  const std::wstring fileName = MakeTempFileName(idText, L"xml");
  CUtf8Stream stream(fileName, L"w+", CUtf8Stream::kOwnerOnly);
  {
    // The inner block ends the writer's life before the stream it writes to is closed.
    CXmlWriter xml(stream, false, true);
    xml.StartElement(rootElement, false);
    xml.WriteAttribute(L"id", idText);
    xml.CloseStartTag();
    xml.StartElement(listElement, true);
    for (const auto& [name, value] : values) {
      xml.StartElement(name, true);
      // Only the value is escaped here, so x<y is stored as x&lt;y; the map's keys become element
      // names as they stand and must be valid XML names.
      xml.WriteText(XmlEscape(value));
      xml.EndElement();
    }
    xml.EndElement();
    xml.EndElement();
  }
  stream.Close();
  return fileName;
}
