#include "app/CmdLine.h"

#include <atomic>

#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "windows.h"

namespace {

// Plain arguments are numbered across every CCmdLine of the process.
std::atomic<int> s_nextPlainArgument{1};

}  // namespace

void CCmdLine::ParseCommandLine(const std::wstring& arguments) {
  // The split treats its first word as the program name, which has rules of its own; a stand-in name
  // makes every real argument follow the argument rules.
  const std::wstring line = L"program " + arguments;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  if (!argv) return;
  for (int i = 1; i < count; ++i) {
    const wchar_t* parameter = argv[i];
    bool isFlag = parameter[0] == L'-' || parameter[0] == L'/';
    if (isFlag) ++parameter;
    ParseParam(parameter, isFlag, i == count - 1);
  }
  LocalFree(argv);
}

void CCmdLine::ParseParam(const wchar_t* parameter, bool isFlag, bool) {
  const std::wstring text = parameter ? parameter : L"";
  OutputDebugStringW((text + L"\n").c_str());
  if (isFlag) {
    m_LastFlag = text;
    m_Params[text] = std::wstring();
    LogClient("CMD").Info(text);
  } else if (!m_LastFlag.empty()) {
    m_Params[m_LastFlag] = text;
    m_LastFlag.clear();
  } else {
    m_Params[std::to_wstring(s_nextPlainArgument.fetch_add(1))] = text;
  }
}

std::map<std::wstring, std::wstring>::const_iterator CCmdLine::Find(const std::wstring& key) const {
  for (auto it = m_Params.begin(); it != m_Params.end(); ++it)
    if (EqualsNoCase(it->first, key)) return it;
  return m_Params.end();
}

bool CCmdLine::Has(const std::wstring& key) const { return Find(key) != m_Params.end(); }

std::wstring CCmdLine::GetValue(const std::wstring& key) const {
  auto it = Find(key);
  return it == m_Params.end() ? std::wstring() : it->second;
}

bool CCmdLine::GetUri(std::wstring& uri) const {
  uri = GetValue(L"uri");
  return !uri.empty();
}

bool CCmdLine::HasUri() const {
  std::wstring uri;
  return GetUri(uri);
}
