/*
 * Gathers the settings and names for diagnostic uploads. FromSettings starts from the build's
 * values, lets non-empty installed ones replace them, then splits the host into name and port; the
 * other functions build the remote folders, the time stamp and a label fit for file names.
 */
#include "app/CrashLogServer.h"

#include <cstdint>
#include <ctime>

#include "Core/PlatformSupport.h"
#include "Core/ProgramVersion.h"
#include "Core/StringUtil.h"
#include "config/BrandLoader.h"
#include "config/TarvoClientSettings.h"

#ifndef TARVO_CRASHLOG_HOST
#define TARVO_CRASHLOG_HOST L""
#endif
#ifndef TARVO_CRASHLOG_USER
#define TARVO_CRASHLOG_USER L"crashlog"
#endif
#ifndef TARVO_CRASHLOG_PASSWORD
#define TARVO_CRASHLOG_PASSWORD L""
#endif
#ifndef TARVO_CRASHLOG_ARCHIVE_PASSWORD
#define TARVO_CRASHLOG_ARCHIVE_PASSWORD L""
#endif

CrashLogServer CrashLogServer::FromSettings() {
  CrashLogServer server;
  server.host = TARVO_CRASHLOG_HOST;
  server.user = TARVO_CRASHLOG_USER;
  server.password = TARVO_CRASHLOG_PASSWORD;
  server.archivePassword = TARVO_CRASHLOG_ARCHIVE_PASSWORD;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  PlatformSupport* platform = PlatformSupport::m_pSingleton;
  // The installation's values come before the build's.
  auto installed = [&](const wchar_t* name, std::wstring& field) {
    std::wstring value;
    // A missing or empty value keeps the build's, as it does when settings or platform support are
    // absent.
    if (settings && platform && platform->ReadString(settings->GetAgentLocation(), name, value) && !value.empty()) {
      field = value;
    }
  };
  installed(L"CrashLogServer", server.host);
  installed(L"CrashLogPassword", server.password);
  installed(L"CrashLogArchivePassword", server.archivePassword);
  // "host:port"; an IPv6 address is written in brackets.
  size_t colon = server.host.rfind(L':');
  size_t bracket = server.host.rfind(L']');
  // Only a colon after the last bracket starts a port: "[::1]:2121" gives port 2121, while "[::1]"
  // keeps 21.
  if (colon != std::wstring::npos && (bracket == std::wstring::npos || colon > bracket)) {
    const std::wstring digits = server.host.substr(colon + 1);
    // At most five digits reach stol, so it cannot overflow; 99999 converts and then fails the
    // range check.
    long port = digits.empty() || digits.size() > 5 || digits.find_first_not_of(L"0123456789") != std::wstring::npos
                    ? -1
                    : std::stol(digits);
    if (port > 0 && port < 65536) {
      server.port = static_cast<WORD>(port);
      server.host.resize(colon);
    } else {
      server.host.clear();  // an unusable setting names no server
    }
  }
  // The brackets only set the address off from the port: "[::1]" becomes "::1".
  if (server.host.size() > 2 && server.host.front() == L'[' && server.host.back() == L']') {
    server.host = server.host.substr(1, server.host.size() - 2);
  }
  return server;
}

std::vector<std::wstring> CrashLogFolders() {
  std::wstring product = Brand() ? Brand()->GetShortProductName(true) : std::wstring();
  return {L"crashlogs", L"win", _S2W(kProgramVersionText), product};
}

std::wstring SecondsText() {
  const auto now = static_cast<int64_t>(std::time(nullptr));
  // From 2147483648 on the text turns negative, starting at "-2147483648".
  return std::to_wstring(static_cast<int32_t>(static_cast<uint32_t>(now)));
}

std::wstring LabelForFileName(const std::wstring& label) {
  std::wstring name = label;
  for (wchar_t& ch : name) {
    // Replaces one for one: "a:b?c" becomes "a_b_c", so different labels can end up with the same
    // name.
    if (ch < 32 || std::wstring(L"\\/:*?\"<>|").find(ch) != std::wstring::npos) ch = L'_';
  }
  return name;
}
