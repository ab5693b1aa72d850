// The network configuration: its file "netconfig.cfg.xml" as bytes on disk, the defaults and the old
// forms it reads, the report between the engines, and which engine's object writes.
#include <cstdio>
#include <cstring>

#include "../../config/SettingsTestSupport.h"
#include "../ProtocolTestSupport.h"
#include "config/ClientConfiguration.h"
#include "protocol/network/NetworkConfiguration.h"
#include "win_crt.h"

namespace tarvo::test {
namespace {

// Puts configuration objects in the role of the service or the client engine and checks what each
// keeps, writes and sends. StartServer reads the file, so a test writes its bytes first; changed
// items reach the disk at Shutdown, or at once when the service takes a report. Reports leave
// through an attached scoreboard, whose peer records them, while a subscribed recorder sees what
// the service engine posts. Objects installed for the whole process are taken out again before
// they are destroyed.
void WriteNetConfig(const std::wstring& path, const std::string& bytes) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// A running scoreboard whose peer keeps every envelope forwarded to it.
class PeerScoreboard : public CTarvoScoreboard {
 public:
  // The peer is connected before the board starts, so nothing forwarded by the running board can
  // miss it.
  PeerScoreboard() : CTarvoScoreboard("test") {
    SetRemoteScoreboard(&peer);
    Start();
  }
  // Members are destroyed only after this body, so the board has stopped before the peer it
  // forwards to goes away.
  ~PeerScoreboard() override { Stop(); }
  PeerRecorder peer;
};

// The angle brackets in the connection id make the writer escape it. All other fields stay at the
// item's defaults, which the tests below rely on.
CNetworkConfigurationItem ItemFor(const std::wstring& id) {
  CNetworkConfigurationItem item;
  item.adapterUuid = id;
  item.connectionId = L"Ethernet <1>";
  return item;
}

class NetworkConfigurationTest : public ProtocolTest {
 protected:
  std::wstring Path() const { return CNetworkConfiguration::GetFilePath(); }
  // A service engine's object started on the present file.
  std::unique_ptr<CNetworkConfiguration> Loaded() {
    auto configuration = std::make_unique<CNetworkConfiguration>();
    configuration->StartServer();
    return configuration;
  }
};

// The inner scope ends the writing object before a second one reads the file, so the comparison at
// the end can only succeed through what is on disk.
TEST_F(NetworkConfigurationTest, DefaultItemIsWrittenInTheFileFormatAndReadBack) {
  {
    CNetworkConfiguration service;
    service.StartServer();
    service.SetItem(ItemFor(L"{A1}"));
    // No timer runs here: Shutdown is what writes the pending item.
    service.Shutdown();
  }
  const std::string crlf = "\r\n";
  // These bytes fix the defaults of an item as well as the layout: proxy type 999, outbound speed
  // 1000 and boost end 28800. An empty password is written as an empty element, not in protected
  // form.
  EXPECT_EQ(WinFileBytes(Path()),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>" + crlf +
                "<configuration><items><item adapter-uuid=\"{A1}\" connection-id=\"Ethernet &lt;1&gt;\"><proxy>"
                "<requiresAuthentication>0</requiresAuthentication>" + crlf +
                "<proxyPassword></proxyPassword>" + crlf + "<proxyUser></proxyUser>" + crlf +
                "<proxyServer></proxyServer>" + crlf + "<proxyPort>0</proxyPort>" + crlf +
                "<proxyType>999</proxyType>" + crlf + "</proxy>" + crlf +
                "<speed><outbound-speed>1000</outbound-speed>" + crlf +
                "<speedBoostEnable>false</speedBoostEnable>" + crlf + "<speedBoostStart>0</speedBoostStart>" + crlf +
                "<speedBoostEnd>28800</speedBoostEnd>" + crlf + "</speed>" + crlf +
                "<backup-setting>0</backup-setting>" + crlf + "<dontuseOnRoaming>false</dontuseOnRoaming>" + crlf +
                "</item>" + crlf + "</items>" + crlf + "</configuration>" + crlf);
  auto loaded = Loaded();
  CNetworkConfiguration expected;
  expected.SetItem(ItemFor(L"{A1}"));
  EXPECT_TRUE(loaded->IsEqual(expected));
  loaded->Shutdown();
}

// A missing container and a missing child are treated differently. {NOPROXY} has no proxy or speed
// element and gets the defaults 999, 1000 and 28800. {NOTYPE} has both, so a child absent from
// them reads as 0, and so does the unreadable speed "fast".
TEST_F(NetworkConfigurationTest, MissingPartsReadAsTheirDefaultsOrAsZero) {
  WriteNetConfig(Path(),
                 "<configuration><items>"
                 "<item adapter-uuid=\"{NOPROXY}\"><backup-setting>2</backup-setting></item>"
                 "<item adapter-uuid=\"{NOTYPE}\"><proxy><proxyServer>p.example</proxyServer>"
                 "<requiresAuthentication>true</requiresAuthentication></proxy>"
                 "<speed><speedBoostStart>-1</speedBoostStart><speedBoostEnable>1</speedBoostEnable>"
                 "<outbound-speed>fast</outbound-speed></speed></item>"
                 "<adapter adapter-uuid=\"{SKIPPED}\"/>"
                 "</items></configuration>");
  auto loaded = Loaded();
  std::vector<CNetworkConfigurationItem> items = loaded->GetItems();
  // Only elements named item are read, so the adapter element is left out and two items remain.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].adapterUuid, L"{NOPROXY}");
  EXPECT_EQ(items[0].proxyType, 999);
  EXPECT_EQ(items[0].outboundSpeed, 1000);
  EXPECT_EQ(items[0].speedBoostEnd, 28800);
  EXPECT_EQ(items[0].backupSetting, 2);
  EXPECT_EQ(items[1].proxyType, 0);
  EXPECT_EQ(items[1].proxyServer, L"p.example");
  EXPECT_FALSE(items[1].requiresAuthentication);  // only "1" is true
  EXPECT_FALSE(items[1].speedBoostEnable);        // only "true" is true
  // Negative numbers are kept as they are and not raised to zero.
  EXPECT_EQ(items[1].speedBoostStart, -1);
  EXPECT_EQ(items[1].speedBoostEnd, 0);
  EXPECT_EQ(items[1].outboundSpeed, 0);
  CNetworkConfigurationItem found;
  // The lookup compares ids with case, so {noproxy} doesn't match {NOPROXY}.
  EXPECT_FALSE(loaded->FindItem(L"{noproxy}", found));
  EXPECT_FALSE(loaded->FindItem(L"{SKIPPED}", found));
  ASSERT_TRUE(loaded->FindItem(L"{NOTYPE}", found));
  loaded->SetItem(found);
  loaded->OnMaintenanceTimer(L"netConfigServer");
  EXPECT_NE(WinFileBytes(Path()).find("<speedBoostStart>-1</speedBoostStart>"), std::string::npos);
  loaded->Shutdown();
}

TEST_F(NetworkConfigurationTest, PlainPasswordOfAnOlderFileIsStoredProtectedAtTheNextSave) {
  WriteNetConfig(Path(),
                 "<configuration><items><item adapter-uuid=\"{P}\"><proxy><proxyPassword>s3cret&amp;more</proxyPassword>"
                 "<proxyType>2</proxyType></proxy></item></items></configuration>");
  auto loaded = Loaded();
  CNetworkConfigurationItem item;
  ASSERT_TRUE(loaded->FindItem(L"{P}", item));
  EXPECT_EQ(item.proxyPassword, L"s3cret&more");
  // No item was set, yet Shutdown writes: having read an unprotected password is by itself a
  // reason to save.
  loaded->Shutdown();

  const std::string bytes = WinFileBytes(Path());
  EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << bytes;
  // Cuts out the text between the password tags, so that it can be unprotected on its own and
  // compared with the original.
  const size_t start = bytes.find("<proxyPassword>") + std::strlen("<proxyPassword>");
  const std::string stored = bytes.substr(start, bytes.find("</proxyPassword>") - start);
  std::wstring text;
  ASSERT_TRUE(CClientConfiguration::UnprotectValue(std::wstring(stored.begin(), stored.end()), text));
  EXPECT_EQ(text, L"s3cret&more");
  // A fresh object reads the protected form and must return the same text, so callers see no
  // difference between the old file and the new one.
  ASSERT_TRUE(Loaded()->FindItem(L"{P}", item));
  EXPECT_EQ(item.proxyPassword, L"s3cret&more");
}

TEST_F(NetworkConfigurationTest, SetItemReplacesInPlaceAndCopyIgnoresOrder) {
  PeerScoreboard board;
  CNetworkConfiguration source;
  source.SetItem(ItemFor(L"{1}"));
  source.SetItem(ItemFor(L"{2}"));
  CNetworkConfigurationItem changed = ItemFor(L"{1}");
  changed.outboundSpeed = 50;
  // The id is already known, so the item is replaced where it stands: {1} stays first, now with
  // speed 50.
  source.SetItem(changed);
  std::vector<CNetworkConfigurationItem> items = source.GetItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].adapterUuid, L"{1}");
  EXPECT_EQ(items[0].outboundSpeed, 50);

  CNetworkConfiguration target;
  target.AttachScoreboard(&board);
  target.SetItem(items[1]);
  target.SetItem(items[0]);  // the same items the other way round: nothing to copy, no report
  source.CopyTo(target);
  // This puts {1} back to the default speed of 1000 against 50 in the source, which makes the next
  // copy a real change.
  target.SetItem(ItemFor(L"{1}"));  // now different: taken over, and reported to the peer
  source.CopyTo(target);
  EXPECT_TRUE(target.IsEqual(source));
  ASSERT_TRUE(board.peer.WaitForNotificationCount(1));
  ScoreRecorder recorder;
  board.Subscribe(&recorder);
  // Syncing lets the board finish its queue before the count is taken, so a surplus report would
  // show. The single one comes from the second copy; the three SetItem calls on the attached
  // target send none.
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(board.peer.Notifications().size(), 1u);
  // The recorder is destroyed before the board, which must not keep a pointer to it.
  board.Unsubscribe(&recorder);
  target.DetachScoreboard();
}

// The report from one engine's object reaches the other: the service engine's object writes its file
// and asks for a new connection; the client engine's object does neither.
TEST_F(NetworkConfigurationTest, ReportIsTakenByBothEnginesButOnlyTheServiceWritesAndReconnects) {
  PeerScoreboard board;
  // The service's request for a connection is posted to this board, where the recorder can see it.
  SetServiceScoreboard(&board);
  ScoreRecorder recorder;
  board.Subscribe(&recorder);

  CNetworkConfiguration sender;
  sender.StartClient();
  sender.AttachScoreboard(&board);
  sender.PostReport();  // an empty mirror sends nothing
  CNetworkConfigurationItem item = ItemFor(L"{R}");
  item.proxyPassword = L"pa55";
  // Unlike SetItem, SetItems sends the report itself.
  sender.SetItems({item});
  ASSERT_TRUE(board.peer.WaitForNotificationCount(1));
  // Taking the first notification also checks the empty PostReport above, since a report from it
  // would stand here without the password.
  const CScoreboardNotification report = board.peer.Notifications().at(0);
  EXPECT_NE(report.GetText().find("<proxyPassword>pa55</proxyPassword>"), std::wstring::npos);

  CNetworkConfiguration client;
  client.StartClient();
  // The report is handed over directly, as neither receiving object is attached to the board.
  client.OnScoreboardNotification(report);
  EXPECT_EQ(client.GetItems().size(), 1u);
  // A local change, the timer and Shutdown each give the client object an occasion to write, and
  // the file must still not exist afterwards.
  client.SetItem(ItemFor(L"{other}"));
  client.OnMaintenanceTimer(L"netConfigClient");
  client.Shutdown();
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(recorder.NotificationNames(), std::vector<std::wstring>{});
  EXPECT_EQ(WinFileBytes(Path()), "<missing>");

  CNetworkConfiguration service;
  service.StartServer();
  service.OnScoreboardNotification(report);
  CNetworkConfigurationItem taken;
  ASSERT_TRUE(service.FindItem(L"{R}", taken));
  EXPECT_EQ(taken.proxyPassword, L"pa55");
  // Checked before Shutdown, which shows that the service writes while it handles the report and
  // doesn't wait for a later save.
  EXPECT_NE(WinFileBytes(Path()).find("adapter-uuid=\"{R}\""), std::string::npos);
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(recorder.NotificationNames(), std::vector<std::wstring>{L"connectAgent"});
  service.Shutdown();

  sender.DetachScoreboard();
  board.Unsubscribe(&recorder);
  // Cleared while the board still exists, because it is a local of this test.
  SetServiceScoreboard(nullptr);
}

// Settings 0 to 2 and usages 1 to 3 are one apart. Values outside the range fall to the lowest
// level, so the mapping isn't reversible for them: setting 7 gives usage 1, which maps back to 0.
TEST_F(NetworkConfigurationTest, UsageLevelsAndBackupSettingsMapBothWays) {
  const int table[][2] = {{0, 1}, {1, 2}, {2, 3}, {7, 1}};
  for (const auto& row : table) {
    EXPECT_EQ(CNetworkConfiguration::UsageFromBackupSetting(row[0]), row[1]) << row[0];
  }
  const int back[][2] = {{1, 0}, {2, 1}, {3, 2}, {0, 0}};
  for (const auto& row : back) {
    EXPECT_EQ(CNetworkConfiguration::BackupSettingFromUsage(row[0]), row[1]) << row[0];
  }
}

}  // namespace
}  // namespace tarvo::test
