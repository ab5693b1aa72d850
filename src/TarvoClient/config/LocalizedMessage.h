// CLocalizedMessage carries a text for the user in the current language: a string-table key (or a
// section of keys) with named parameters, turned into the final text only when it is shown, so a
// language change between making and showing the message is honoured.
//
//   CLocalizedMessage message(L"error.connect");
//   message.SetParam(L"servicename", name);
//   std::wstring text = message.GetText(L"disabled");   // "error.connect.disabled", "%name%" filled in
//
// A value object without a lock; GetText reads the string table under the table's own lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CLocalizedMessage {
 public:
  CLocalizedMessage() = default;
  explicit CLocalizedMessage(const wchar_t* sectionKey) : m_sectionKey(sectionKey ? sectionKey : L"") {}
  explicit CLocalizedMessage(std::wstring sectionKey) : m_sectionKey(std::move(sectionKey)) {}

  // Adds or replaces a parameter.
  void SetParam(const std::wstring& name, const std::wstring& value);
  void SetParam(const std::string& name, const std::wstring& value);
  // The value written in decimal.
  void SetParam(const std::wstring& name, int64_t value);
  void SetParam(const std::string& name, int64_t value);
  void SetParams(const std::map<std::wstring, std::wstring>& params) { m_params = params; }

  // With a section key: the section lookup of the name (the name itself when no section has it);
  // without: the table's text of the key, empty when it has none. Parameters fill "%name%".
  std::wstring GetText(const std::wstring& nameOrKey) const;
  std::wstring GetText(const std::string& nameOrKey) const;
  std::wstring GetTextXmlEscaped(const std::wstring& nameOrKey) const;

  const std::wstring& GetSectionKey() const { return m_sectionKey; }

 private:
  std::wstring m_sectionKey;
  std::map<std::wstring, std::wstring> m_params;
};
