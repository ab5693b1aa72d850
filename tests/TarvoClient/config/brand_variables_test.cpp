/*
 * Feeds login replies to a brand loader and checks three effects together: the variable's new
 * value, its copy in the service settings under a "var." key, and a reload request on the service
 * scoreboard. The fixture registers settings and scoreboard globally before a test and removes
 * them afterwards.
 */
#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "scoreboard/TarvoScoreboard.h"
#include "../scoreboard/ScoreboardTestSupport.h"
#include "win_resource.h"

namespace {

using tarvo::test::ConfigTest;

using tarvo::test::ScoreRecorder;

// The service scoreboard, running, with a subscriber that counts the brand reload requests.
class ReloadCounter {
 public:
  ReloadCounter() {
    board.Subscribe(&recorder);
    board.Start();
  }
  int Reloads() {
    // The running board delivers on its own thread, so Sync comes before the names are read. The
    // count covers the whole run, not the time since the last call.
    EXPECT_TRUE(recorder.Sync(board));
    int count = 0;
    for (const std::wstring& name : recorder.NotificationNames()) count += name == L"request.brand.reload";
    return count;
  }
  // Declared before the board so that it is destroyed after it and outlives its subscription.
  ScoreRecorder recorder;
  CTarvoScoreboard board{"server"};
};

class BrandVariablesTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    platform::test::SetStringResource(nullptr, 2, L"Test.brand");
    ASSERT_TRUE(m_loader.LoadBrand());
    SetServiceSettings(&m_settings);
    SetServiceScoreboard(&m_scoreboard.board);
  }
  void TearDown() override {
    // Both registrations are cleared while the members they point to still exist.
    SetServiceScoreboard(nullptr);
    SetServiceSettings(nullptr);
    ConfigTest::TearDown();
  }
  XMLElement Reply(const std::wstring& xml) {
    XMLElement root;
    EXPECT_TRUE(XMLServices::LoadFromString(xml, root));
    return root;
  }
  CBrandLoader m_loader;
  CClientConfiguration m_settings;
  ReloadCounter m_scoreboard;
};

TEST_F(BrandVariablesTest, BrandingReplySetsKeepsAndAsksForOneReload) {
  // Once a branding element is present, the long_agent_name beside it is not read, so "X" wins
  // over "ignored".
  XMLElement reply = Reply(L"<login><branding><var name=\"company\">Partner Co</var>"
                           L"<var name=\"long_agent_name\">X</var></branding><long_agent_name>ignored</long_agent_name></login>");
  m_loader.UpdateVariables(reply);
  EXPECT_EQ(m_loader.GetProductName(false), L"X");
  EXPECT_EQ(m_settings.GetString(L"var.long_agent_name"), L"X");
  EXPECT_EQ(m_settings.GetString(L"var.company"), L"Partner Co");
  EXPECT_EQ(m_scoreboard.Reloads(), 1);

  m_loader.UpdateVariables(reply);
  EXPECT_EQ(m_scoreboard.Reloads(), 1) << "the same reply changes nothing";

  // Without a branding element the direct children count; an empty text never clears a variable.
  m_loader.UpdateVariables(Reply(L"<login><long_agent_name>Y</long_agent_name><company></company></login>"));
  EXPECT_EQ(m_settings.GetString(L"var.long_agent_name"), L"Y");
  EXPECT_EQ(m_settings.GetString(L"var.company"), L"Partner Co");
  // Y replaced X, so one more request joins the first.
  EXPECT_EQ(m_scoreboard.Reloads(), 2);

  // The kept values come back in a fresh loader.
  CBrandLoader fresh;
  // A loader without a plug-in can read the kept values from the registered settings.
  fresh.LoadVariables();
  std::wstring value;
  EXPECT_TRUE(fresh.Variables().Get(L"long_agent_name", value));
  EXPECT_EQ(value, L"Y");
  EXPECT_FALSE(fresh.Variables().Get(L"short_agent_name", value));
}

}  // namespace
