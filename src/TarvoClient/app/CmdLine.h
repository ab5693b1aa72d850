// CCmdLine reads the agent's command line as name -> value pairs for the application object's start-up,
// which asks it for the flags "setup", "uninstall", "boot", "stop" and "uri" (with the URI to hand over).
// The command word itself was chosen earlier by the program entry.
//
//   CCmdLine cmdLine;
//   cmdLine.ParseCommandLine(commandLine);   // the arguments without the program name
//   if (cmdLine.IsBoot()) ...
//
// A flag is an argument that began with "-" or "/" (the marker is dropped); the argument after a flag is
// its value; an argument that follows no flag is stored under the next number of a process-wide count
// that starts at 1. Keys keep the case they arrived in; lookups ignore case and take the first key in
// code-unit order. Used on the thread that parses it.
#pragma once

#include <map>
#include <string>

class CCmdLine {
 public:
  CCmdLine() = default;
  virtual ~CCmdLine() = default;

  // Splits the arguments by the Windows command-line rules (CommandLineToArgvW) and hands each to
  // ParseParam in order, with the flag marker stripped.
  void ParseCommandLine(const std::wstring& arguments);
  // One argument (null counts as empty text); isLast is not used.
  virtual void ParseParam(const wchar_t* parameter, bool isFlag, bool isLast);

  // The first entry in map order whose key equals the key without regard to case, or end().
  std::map<std::wstring, std::wstring>::const_iterator Find(const std::wstring& key) const;
  bool Has(const std::wstring& key) const;
  // The found entry's value, or empty text.
  std::wstring GetValue(const std::wstring& key) const;
  // out := GetValue("uri"); true when not empty.
  bool GetUri(std::wstring& uri) const;
  bool IsSetup() const { return Has(L"setup"); }
  bool IsUninstall() const { return Has(L"uninstall"); }
  bool IsBoot() const { return Has(L"boot"); }
  bool IsStop() const { return Has(L"stop"); }
  bool HasUri() const;

  const std::map<std::wstring, std::wstring>& Params() const { return m_Params; }

 private:
  std::wstring m_LastFlag;
  std::map<std::wstring, std::wstring> m_Params;
};
