// A configuration test with the test brand loaded and the process's client settings made and
// initialised, for code that reads the brand and TarvoClientSettings::Instance (the HTTP requests'
// certificate rule, the loaders' debug log, the brand assets' folder).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ConfigTestSupport.h"
#include "config/BrandLoader.h"
#include "config/TarvoClientSettings.h"
#include "win_resource.h"

namespace tarvo::test {

class BrandedClientTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    platform::test::SetStringResource(nullptr, 2, L"Test.brand");
    ASSERT_TRUE(m_brand.LoadBrand());
    m_settings = std::make_unique<TarvoClientSettings>(false);
    m_settings->Init();
  }
  void TearDown() override {
    m_settings.reset();
    ConfigTest::TearDown();
  }
  CBrandLoader m_brand;
  std::unique_ptr<TarvoClientSettings> m_settings;
};

}  // namespace tarvo::test
