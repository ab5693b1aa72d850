#include "NamedPipeMessageLog.h"

#include "Core/Check.h"
#include "Core/Secrets.h"
#include "Core/StringUtil.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"

namespace {

// Whether the parameter, by its name, is a credential: a setting's secret, or the account key that an
// "agentSetup" request carries.
bool IsCredentialParameter(const std::wstring& request, const std::wstring& parameter) {
  return IsSecretKey(parameter) || (request == L"agentSetup" && parameter == L"key");
}

// A text that does not parse as XML is not routed, but it may still hold a credential: it is kept only up
// to the first tag that could open one (whatever follows the name), followed by the mask.
std::string CutAtCredentialTag(const std::string& text) {
  size_t cut = std::string::npos;
  for (size_t at = text.find('<'); at != std::string::npos && at < cut; at = text.find('<', at + 1)) {
    size_t nameEnd = at + 1;
    while (nameEnd < text.size() && std::string(" \t\r\n/>").find(text[nameEnd]) == std::string::npos) ++nameEnd;
    const std::wstring name = _S2W(text.substr(at + 1, nameEnd - at - 1));
    if (name == L"value" || IsCredentialParameter(L"agentSetup", name)) cut = at;
  }
  if (cut == std::string::npos) return text;
  return text.substr(0, cut) + _W2S(kSecretMask);
}

// The request with the credentials its parameters carry masked (see the header).
std::string MaskRequestCredentials(const std::string& text) {
  XMLElement request;
  if (!XMLServices::LoadFromBuffer(text.data(), text.size(), request)) return CutAtCredentialTag(text);
  // What the dispatcher routes on and what the handler reads: the "name" attribute, and every child of
  // "params" by its tag name (the last of a name wins there, so every one of a name is hidden).
  const std::wstring name = request.GetAttribute(L"name");
  const XMLElement params = request.FindChild(L"data").FindChild(L"params");
  bool hideValue = false;
  bool carries = false;
  if (name == L"$ScoreChanged") {
    const std::wstring score = params.GetChildText(L"name");
    hideValue = carries = score == L"agent.key" || IsSecretKey(score);
  }
  for (XMLElement it = params.ChildrenBegin(), end = params.ChildrenEnd(); !carries && it != end; it.Next())
    carries = IsCredentialParameter(name, it.NodeName());
  if (!carries) return text;
  return _W2S(GetNodeXmlHiding(
      request,
      [&](const std::wstring& tag) { return (hideValue && tag == L"value") || IsCredentialParameter(name, tag); },
      kSecretMask));
}

}  // namespace

std::string MaskPipeCredentials(const std::string& text) {
  if (text.empty() || text[0] == '$') return text;  // control messages carry no data
  // The settings and the network configuration travel as reports ("$StatusReport"): their credential
  // values are masked wherever they stand.
  return MaskCredentialsInXmlText(MaskRequestCredentials(text));
}

CNamedPipeMessageLog::CNamedPipeMessageLog(unsigned maxItems) : m_MaxItems(maxItems) {
  Check(m_MaxItems > 0, "m_MaxItems>0", __LINE__, "NamedPipeMessageLog");
}

CNamedPipeMessageLog::~CNamedPipeMessageLog() = default;

void CNamedPipeMessageLog::Add(bool incoming, const std::wstring& label, const std::string& text) {
  Entry entry{incoming, label, MaskPipeCredentials(text)};
  CSLockGuard guard(*this);
  m_entries.push_back(std::move(entry));
  while (m_entries.size() > m_MaxItems) m_entries.pop_front();
}

bool CNamedPipeMessageLog::PopOldest(bool& incoming, std::wstring& label, std::string& text) {
  CSLockGuard guard(*this);
  if (m_entries.empty()) return false;
  Entry& oldest = m_entries.front();
  incoming = oldest.incoming;
  label = std::move(oldest.label);
  text = std::move(oldest.text);
  m_entries.pop_front();
  return true;
}

void CNamedPipeMessageLog::WriteXml(CXmlWriter& writer) {
  CSLockGuard guard(*this);
  for (const Entry& entry : m_entries) {
    writer.StartElement(std::string(entry.incoming ? "in" : "out"), true);
    writer.WriteXml(entry.text);
    writer.EndElement();
  }
}
