// The XML loader from a module's resources, on resources compiled into this test program.
#include <gtest/gtest.h>

#include <string>

#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "LogTestSupport.h"
#include "win_resource.h"

namespace {
// A byte-order mark and a declaration, as an XML file of a resource may carry.
const char kCatalog[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BackupSets>\n<set name=\"M\xC3\xBCsik\"/>\n</BackupSets>";
const char kBroken[] = "<BackupSets><set>";
const char kEmpty[] = "";
}  // namespace
TARVO_RESOURCE_TABLE(TARVO_RESOURCE_NAMED_TYPE(L"XML", 131, kCatalog, sizeof kCatalog - 1),
                     TARVO_RESOURCE_NAMED_TYPE(L"XML", 132, kBroken, sizeof kBroken - 1),
                     TARVO_RESOURCE_NAMED_TYPE(L"XML", 133, kEmpty, 0),
                     TARVO_RESOURCE_DATA(2, 134, kCatalog, sizeof kCatalog - 1))

namespace {

class XmlResourceTest : public tarvo::test::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    Sink().SetLevel(5);
    ASSERT_TRUE(XMLServices::LoadFromString(L"<previous/>", m_element));
  }
  bool Logged(const std::string& text) const { return LogBytes().find(text) != std::string::npos; }
  XMLElement m_element;
};

TEST_F(XmlResourceTest, LoadsTheModulesXmlResourceFromMemory) {
  ASSERT_TRUE(XMLServices::LoadFromResource(nullptr, 131, m_element));
  EXPECT_EQ(m_element.NodeName(), L"BackupSets");
  EXPECT_EQ(m_element.FindChild(L"set").GetAttribute(L"name"), L"M\u00fcsik");
}

TEST_F(XmlResourceTest, MissingBrokenOrEmptyResourcesFailAndKeepTheElement) {
  EXPECT_FALSE(XMLServices::LoadFromResource(nullptr, 199, m_element));
  EXPECT_TRUE(Logged("XML Stream could not be opened: 199"));
  // Only the type "XML" counts: the same bytes as a bitmap are not found.
  EXPECT_FALSE(XMLServices::LoadFromResource(nullptr, 134, m_element));
  EXPECT_TRUE(Logged("XML Stream could not be opened: 134"));
  EXPECT_FALSE(XMLServices::LoadFromResource(nullptr, 132, m_element));
  EXPECT_FALSE(XMLServices::LoadFromResource(nullptr, 133, m_element));
  EXPECT_EQ(m_element.NodeName(), L"previous");
}

}  // namespace
