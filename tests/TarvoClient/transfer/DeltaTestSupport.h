// The delta engine's tests: a sandboxed log and registry, client settings with a configuration folder
// under C:\cfg, and the service scoreboard registered, so that the engine's journal items reach the
// log (">>>").
#pragma once

#include <memory>
#include <string>

#include "../config/ConfigTestSupport.h"
#include "Core/MD5.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/TarvoScoreboard.h"

namespace tarvo::test {

class DeltaTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    m_settings = std::make_unique<TarvoClientSettings>(false);
    m_settings->SetConfigFolder(Win(L"cfg"));
    m_scoreboard = std::make_unique<CTarvoScoreboard>("server");
    SetServiceScoreboard(m_scoreboard.get());
  }
  void TearDown() override {
    SetServiceScoreboard(nullptr);
    m_scoreboard.reset();
    m_settings.reset();
    ConfigTest::TearDown();
  }
  static std::wstring Md5Hex(const std::string& bytes) {
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
    unsigned char digest[16];
    MD5Final(digest, &context);
    std::string hex = MD5DigestToHex(digest);
    return std::wstring(hex.begin(), hex.end());
  }
  static XMLElement Parsed(const std::wstring& xml) {
    XMLElement root;
    EXPECT_TRUE(XMLServices::LoadFromString(xml, root));
    return root;
  }
  // The server's delta-configuration message with one filter per (destination, minimum size, expression).
  static std::wstring Message(const std::wstring& filters, const std::wstring& properties = L"") {
    return L"<message><delta-configuration>" + properties + filters + L"</delta-configuration></message>";
  }
  static std::wstring Filter(const std::wstring& destination, const std::wstring& minSize, const std::wstring& expression) {
    return L"<filter destination=\"" + destination + L"\" minimumsize=\"" + minSize + L"\"><regexp expression=\"" +
           expression + L"\"/></filter>";
  }
  std::unique_ptr<TarvoClientSettings> m_settings;
  std::unique_ptr<CTarvoScoreboard> m_scoreboard;
};

}  // namespace tarvo::test
