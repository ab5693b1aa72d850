// The fixture of tests that need the service engine's agent configuration (g_Settings): a
// CClientConfiguration over the sandboxed registry, registered as the service settings for the test.
#pragma once

#include "SettingsTestSupport.h"
#include "config/ClientConfiguration.h"

namespace tarvo::test {

class ServiceConfigurationTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    SetServiceSettings(&m_configuration);
  }
  void TearDown() override {
    SetServiceSettings(nullptr);
    SettingsTest::TearDown();
  }
  CClientConfiguration m_configuration;
};

}  // namespace tarvo::test
