/*
 * Collects named parameters and looks up the text anew at each GetText call. The setters convert
 * narrow names to wide ones and numbers to decimal text, so one map of wide strings serves the
 * expansion.
 */
#include "config/LocalizedMessage.h"

#include "Core/StringUtil.h"
#include "config/DisplayFormats.h"
#include "config/StringTable.h"

void CLocalizedMessage::SetParam(const std::wstring& name, const std::wstring& value) { m_params[name] = value; }

void CLocalizedMessage::SetParam(const std::string& name, const std::wstring& value) {
  m_params[_S2W(name)] = value;
}

void CLocalizedMessage::SetParam(const std::wstring& name, int64_t value) {
  m_params[name] = Int64ToWString(value);
}

void CLocalizedMessage::SetParam(const std::string& name, int64_t value) {
  m_params[_S2W(name)] = Int64ToWString(value);
}

std::wstring CLocalizedMessage::GetText(const std::wstring& nameOrKey) const {
  // With a section the argument is a name to look up within it; without one it is the full key.
  std::wstring text = m_sectionKey.empty() ? GetUIString(nameOrKey, L"")
                                           : GetUIStringWithAlternates(m_sectionKey, nameOrKey);
  // Without parameters the text skips ExpandUIText, so a "%name%" in it stays as written.
  if (m_params.empty()) return text;
  return ExpandUIText(text, m_params);
}

std::wstring CLocalizedMessage::GetText(const std::string& nameOrKey) const { return GetText(_S2W(nameOrKey)); }

std::wstring CLocalizedMessage::GetTextXmlEscaped(const std::wstring& nameOrKey) const {
  // Escaping comes after the expansion so that markup characters inside parameter values are
  // escaped too.
  return XmlEscape(GetText(nameOrKey));
}
