#include "NamedPipeMessageLog.h"

#include "Core/Check.h"
#include "Core/XmlWriter.h"
#include "NamedPipe.h"

namespace {

// Empties the content of the first element <tag>...</tag> of the text. The elements of a request's data
// are written by the XML writer, whose text is escaped, so the first such tag is the element itself.
void EmptyElement(std::string& text, const std::string& tag) {
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  size_t start = text.find(open);
  if (start == std::string::npos) return;
  start += open.size();
  size_t end = text.find(close, start);
  text.erase(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

std::string MaskPipeCredentials(const std::string& text) {
  const std::string name = PipeRequestName(text);
  std::string masked = text;
  if (name == "$ScoreChanged" && text.find("<name>agent.key</name>") != std::string::npos)
    EmptyElement(masked, "value");
  else if (name == "agentSetup")
    EmptyElement(masked, "key");
  return masked;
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
