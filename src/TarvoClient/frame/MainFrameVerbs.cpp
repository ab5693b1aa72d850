// The command verbs of a received URI that the frame runs itself; the others go to the program.
#include <cwchar>
#include <cwctype>

#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "Core/UrlQuery.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "frame/MainFrame.h"
#include "win_prompt.h"

namespace {

// The argument as a whole decimal number; false when it is not one.
bool ReadNumber(const std::wstring& text, int& value) {
  if (text.empty() || text.size() > 9) return false;
  for (wchar_t ch : text)
    if (!std::iswdigit(ch)) return false;
  value = std::stoi(text);
  return true;
}

void SetLogLevel(int level) {
  if (LogFile* log = g_LogFile()) log->SetLevel(level);
  if (CClientConfiguration* settings = g_ClientSettings()) {
    settings->SetInt(L"loglevel", level);
    settings->Commit();
  }
}

void SetAndCommit(const wchar_t* key, bool value) {
  if (CClientConfiguration* settings = g_ClientSettings()) {
    settings->SetBool(key, value);
    settings->Commit();
  }
}

}  // namespace

void CMainFrame::RunUriCommand(const std::wstring& uri) {
  const CUrlQuery query(uri);
  const std::wstring verb = MakeLower(query.GetBase());
  const std::wstring argument = query.GetFirstName();
  CTarvoScoreboard* scoreboard = Scoreboard();
  CClientConfiguration* settings = g_ClientSettings();
  auto is = [&](std::initializer_list<const wchar_t*> names) {
    for (const wchar_t* name : names)
      if (verb == MakeLower(name)) return true;
    return false;
  };
  if (is({L"open"})) {
    ShowWindow(m_hWnd, SW_SHOW);
    if (scoreboard) scoreboard->SetShowingUi(true);
  } else if (is({L"exit"})) {
    TerminateClient();
  } else if (is({L"initagent", L"agentinit"})) {
    OnAgentInit();
  } else if (is({L"elevate"})) {
    if (m_host) m_host->RestartAgent(true);
  } else if (is({L"reconnect"})) {
    if (scoreboard) scoreboard->RequestSoftDisconnect();
  } else if (is({L"Logging", L"Loglevel"})) {
    // The argument is read as a C number: what does not begin with digits is 0.
    const long level = std::wcstol(argument.c_str(), nullptr, 10);
    if (level >= 0 && level <= 5) SetLogLevel(static_cast<int>(level));
  } else if (is({L"supportlog.begin"})) {
    SetLogLevel(5);
  } else if (is({L"supportlog.end"})) {
    SetLogLevel(1);
    if (m_host) m_host->RunCommandVerb(L"private");
  } else if (is({L"NoGreens", L"YesGreens"})) {
    SetAndCommit(L"di_overlays_no_green", verb == L"nogreens");
  } else if (is({L"betaupdate"})) {
    if (!argument.empty()) SetAndCommit(L"$beta_updates4.11", argument == L"1");
  } else if (is({L"silentupdate", L"silentupgrade"})) {
    if (!argument.empty()) SetAndCommit(L"auto_upgrade", argument == L"1");
  } else if (is({L"resetCluster"})) {
    if (settings) {
      settings->Remove(L"cluster_domain");
      settings->Remove(L"cluster_clientpool");
      settings->Commit();
    }
  } else if (is({L"rescan"})) {
    int hours = 0;
    if (ReadNumber(argument, hours) && hours >= 1 && hours <= 23 && settings) {
      settings->SetInt(L"rescan_interval", hours * 60);
      settings->Commit();
      const std::wstring text = L"Rescan Interval set to " + std::to_wstring(hours) + L" hours";
      const std::wstring caption = Brand() ? Brand()->GetProductName(true) : std::wstring();
      MessageBoxW(m_hWnd, text.c_str(), caption.c_str(), MB_OK);
    }
  } else if (m_host) {
    m_host->RunCommandVerb(uri);
  }
}
