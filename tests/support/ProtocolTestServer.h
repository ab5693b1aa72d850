// The protocol test server of tools/ as a test peer: started on a free loopback port with a fresh
// self-signed certificate (whose thumbprint the agent pins), its record of received packets read back.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "TlsTestPeers.h"

namespace tarvo::test {

// The protocol test server of tools/ (path in TARVO_PROTOCOL_TEST_SERVER) with its certificate, record
// file ("record.jsonl" in its folder) and script of replies (JSON text, may be empty).
class ProtocolTestServer : public TlsPeer {
 public:
  // On a free port of 127.0.0.1.
  void Start(const std::string& folder, const std::string& script) { Start(folder, script, "127.0.0.1", 0, false); }
  // On the port (one the agent speaks TLS on, e.g. 4833) of a free address of 127.0.0.0/8 ("auto").
  // plain: without TLS.
  void StartOnPort(const std::string& folder, const std::string& script, int port, bool plain = false) {
    Start(folder, script, "auto", port, plain);
  }
  // The address the server listens on.
  const std::string& Host() const { return m_host; }
  // The web API's base address ("http://<address>:<port>/") when the script has a "web_api" object.
  const std::string& WebApiBase() const { return m_webApi; }
  // Further arguments of the next start (e.g. "--sync", FILE).
  void SetExtraArguments(std::vector<std::string> arguments) { m_extra = std::move(arguments); }

 private:
  void Start(const std::string& folder, const std::string& script, const std::string& host, int port, bool plain) {
    if (!MakeCertificate(folder, {})) return;
    std::string scriptPath = folder + "/script.json";
    FILE* file = fopen(scriptPath.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs(script.empty() ? "{}" : script.c_str(), file);
    fclose(file);
    m_record = folder + "/record.jsonl";
    std::string cert = folder + "/e.pem", key = folder + "/k.pem";
    const std::string portText = std::to_string(port);
    std::vector<const char*> argv = {"python3", "-u", TARVO_PROTOCOL_TEST_SERVER, "--cert", cert.c_str(), "--key",
                                     key.c_str(), "--record", m_record.c_str(), "--script", scriptPath.c_str(),
                                     "--host", host.c_str(), "--port", portText.c_str()};
    if (plain) argv.push_back("--plain");
    for (const std::string& argument : m_extra) argv.push_back(argument.c_str());
    Spawn(argv, "", true);
    std::string line;
    ASSERT_TRUE(ReadLine(line));
    m_port = std::stoi(line);
    const size_t blank = line.find(' ');
    m_host = blank == std::string::npos ? std::string("127.0.0.1") : line.substr(blank + 1);
    while (!m_host.empty() && (m_host.back() == '\n' || m_host.back() == '\r')) m_host.pop_back();
    // A script with the web API: its port follows on a line of its own.
    if (script.find("\"web_api\"") != std::string::npos) {
      ASSERT_TRUE(ReadLine(line)) << "the web API did not start";
      ASSERT_EQ(line.rfind("web_api ", 0), 0u) << line;
      m_webApi = "http://" + m_host + ":" + std::to_string(std::stoi(line.substr(8))) + "/";
    }
  }

 public:
  // The recorded packets, one JSON object per line.
  std::vector<std::string> Records() const {
    std::vector<std::string> lines;
    FILE* file = fopen(m_record.c_str(), "r");
    if (file == nullptr) return lines;
    char line[65536];
    while (fgets(line, sizeof line, file)) lines.emplace_back(line);
    fclose(file);
    return lines;
  }
  // The value of a field of a record line as written (a string without its quotes); empty when absent.
  static std::string Field(const std::string& line, const std::string& name) {
    std::string key = "\"" + name + "\": ";
    size_t at = line.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    if (line[at] == '"') {
      size_t end = line.find('"', at + 1);
      return line.substr(at + 1, end - at - 1);
    }
    size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
  }

 private:
  std::string m_record;
  std::string m_host;
  std::string m_webApi;
  std::vector<std::string> m_extra;
};

}  // namespace tarvo::test
