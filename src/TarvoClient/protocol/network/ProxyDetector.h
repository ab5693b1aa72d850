// CProxyDetector finds out which proxy the computer uses to reach the server. A detector is made for
// one question and thrown away: its constructor runs the whole detection, then callers ask it scheme by
// scheme ("https", then "http", then "socks"; the first answer wins).
//
//   CProxyDetector detector("client.example.net");
//   std::wstring host;
//   int32_t port = 0;
//   if (detector.m_Found && detector.Lookup("https", host, port)) UseTunnel(host, port);
//
// Two sources, in this order: the Internet settings' proxy list of the process, and, when that names
// no proxy, the automatic configuration script of the user's Internet settings ("AutoConfigURL"). A
// guard value in the agent's registry key skips the script after a run of it brought the agent down.
// A detector belongs to the thread that made it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Core/LogFile.h"

class CProxyDetector : public LogClient {
 public:
  // Runs the detection for the server host (the host only shows in the log).
  explicit CProxyDetector(const std::string& host);

  // Fills the table; always true.
  bool Detect();
  // The entry of exactly that scheme, split at its first ":" into host and port (0 when the port is
  // missing or not a number). False without such an entry.
  bool Lookup(const std::string& scheme, std::wstring& host, int32_t& port) const;
  // Reads "AutoConfigURL" of the user's Internet settings: true when it names a script (non-empty, and
  // not the Internet settings' own "wininet.dll").
  bool GetAutoConfigUrl();
  const std::wstring& GetAutoConfigUrlText() const { return m_AutoConfigUrl; }
  const std::map<std::string, std::string>& GetEntries() const { return m_Entries; }
  // Adds the entries of a proxy list text: a text without "=" is the "http" entry as a whole; otherwise
  // each blank-separated item is split at its first "=" into scheme and value (a scheme already there
  // keeps its first value).
  void AddProxyList(const std::string& list);

  std::string m_Host;
  std::map<std::string, std::string> m_Entries;  // scheme -> "host:port"
  int32_t m_Found = 0;                           // 1 once an entry was added
  std::wstring m_AutoConfigUrl;

 private:
  // Adds the "http" entry of a script's answer (a proxy URL) when it names a usable host and port.
  void AddScriptedProxy(const std::wstring& result);
};

// Evaluates the automatic configuration script for the URL: the proxy URL ("http://host:port") that
// applies, the URL itself when none does, empty when the script cannot be fetched or run.
void DetectAutoProxy(const std::wstring& url, std::wstring& result);
// Ends the script runs under way (their detections fail, so their sessions go on DIRECT); a detection
// that starts once the process is shutting down runs no script.
void CancelProxyDetection();
