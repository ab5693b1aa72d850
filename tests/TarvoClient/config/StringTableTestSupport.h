// A fresh string table with the built-in pairs for each test; language files are looked up under C:\app.
#pragma once

#include <memory>

#include "SettingsTestSupport.h"
#include "config/LanguageFiles.h"
#include "config/StringTable.h"

namespace tarvo::test {

class StringTableTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    SetLanguageRootFolder(Win(L"app"));
    m_table = std::make_unique<__StringTable>();
    LoadBuiltInStrings();
  }
  void TearDown() override {
    m_table.reset();
    SetLanguageRootFolder(L"");
    SettingsTest::TearDown();
  }
  std::unique_ptr<__StringTable> m_table;
};

}  // namespace tarvo::test
