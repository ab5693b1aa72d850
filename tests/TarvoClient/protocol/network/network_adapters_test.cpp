// The adapter list "adapters.cfg.xml" as bytes on disk, and the kind tests of adapter detection.
#include <cstdio>

#include "../ProtocolTestSupport.h"
#include "protocol/network/NetworkAdapterConfiguration.h"
#include "protocol/network/NetworkAdapterInfo.h"
#include "protocol/network/NetworkAdapterManager.h"
#include "protocol/network/NetworkConfiguration.h"
#include "win_crt.h"

namespace tarvo::test {
namespace {

// Runs the adapter list, the functions that sort adapters into kinds, and the primary MAC choice
// on small hand-made data. List tests load a path, put or change records, save, then check the
// bytes or read them back through a second list object. The kind and usage tests call the
// detection code directly, with a network configuration installed for the process where usages
// depend on it. This helper gives every description quotes and an ampersand, so each saved record
// also exercises XML escaping, and fields it doesn't set keep the record's own defaults.
NetworkAdapterRecord AdapterRecord(const std::wstring& id, const std::wstring& mac, int32_t allowance) {
  NetworkAdapterRecord record;
  record.uniqueId = id;
  record.description = L"Card \"" + id + L"\" & co";
  record.mac = mac;
  record.allowance = allowance;
  return record;
}

class AdapterListTest : public ProtocolTest {
 protected:
  std::wstring ListPath() const { return Win(L"adapters.cfg.xml"); }
};

// A save reports true only when something was pending: nothing after the load, one record after
// Put, and nothing again once that record is on disk.
TEST_F(AdapterListTest, OneAdapterIsFourLinesWithTheAttributesInOrder) {
  CNetworkAdapterConfiguration list;
  list.Load(ListPath());
  EXPECT_FALSE(list.SaveIfModified());
  NetworkAdapterRecord record = AdapterRecord(L"{A}", L"00:1A:2B:3C:4D:5E", -1);
  record.type = 9;
  list.Put(record);
  EXPECT_TRUE(list.SaveIfModified());
  // The comparison is byte for byte, so attribute order and line ends are part of the format: CRLF
  // follows a closing tag, never the opening tag of a container.
  EXPECT_EQ(WinFileBytes(ListPath()),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
            "<adapter-config><adapter-list><adapter description=\"Card &quot;{A}&quot; &amp; co\" unique-id=\"{A}\" "
            "enabled=\"true\" reviewed=\"false\" physical=\"true\" allowance=\"-1\" type=\"9\" "
            "mac=\"00:1A:2B:3C:4D:5E\"></adapter>\r\n</adapter-list>\r\n</adapter-config>\r\n");
  EXPECT_FALSE(list.SaveIfModified());
}

TEST_F(AdapterListTest, PutOfAKnownIdMovesItToTheEnd) {
  CNetworkAdapterConfiguration list;
  list.Load(ListPath());
  list.Put(AdapterRecord(L"{1}", L"", 0));
  list.Put(AdapterRecord(L"{2}", L"", 0));
  // Putting {1} again drops its old record and appends the new one, so the order {1}, {2} becomes
  // {2}, {1} and the count stays at two.
  list.Put(AdapterRecord(L"{1}", L"AA", 1));
  list.SaveIfModified();
  const std::string bytes = WinFileBytes(ListPath());
  EXPECT_LT(bytes.find("unique-id=\"{2}\""), bytes.find("unique-id=\"{1}\""));
  CNetworkAdapterConfiguration reread;
  reread.Load(ListPath());
  std::vector<NetworkAdapterRecord> records = reread.GetRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].uniqueId, L"{1}");
  EXPECT_EQ(records[1].allowance, 1);
  EXPECT_TRUE(reread.HasMacAddress(L"{1}"));
  // The record {2} exists but was stored with an empty MAC, which counts as having none.
  EXPECT_FALSE(reread.HasMacAddress(L"{2}"));
  EXPECT_FALSE(reread.IsModified());
}

TEST_F(AdapterListTest, FileWithDuplicatesAndOddAttributesIsReadAsItIs) {
  // Neither the root's name nor the names of the list's children matter to the reader: the card
  // element becomes a record like the others, and a repeated id isn't merged.
  WriteFileBytes("adapters.cfg.xml",
                 "<whatever><adapter-list>"
                 "<adapter unique-id=\"{D}\" allowance=\"3\" reviewed=\"true\" physical=\"TRUE\"/>"
                 "<card unique-id=\"{D}\" allowance=\"x\" reviewed=\"false\"/>"
                 "<adapter unique-id=\"{N}\" allowance=\"abc\"/>"
                 "</adapter-list></whatever>");
  CNetworkAdapterConfiguration list;
  list.Load(ListPath());
  std::vector<NetworkAdapterRecord> records = list.GetRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].reviewed);
  EXPECT_FALSE(records[0].physical);  // only "true" is true
  EXPECT_FALSE(records[0].enabled);   // missing
  EXPECT_FALSE(records[1].reviewed);
  // An allowance that isn't a number, here "abc", reads as 0 rather than dropping the record.
  EXPECT_EQ(records[2].allowance, 0);
  int32_t allowance = 0;
  // With two {D} records the first one answers, so the result is 3 and not the 0 read from "x".
  // Ids are compared with case, which is why {d} finds nothing.
  ASSERT_TRUE(list.GetAllowance(L"{D}", allowance));
  EXPECT_EQ(allowance, 3);
  EXPECT_FALSE(list.GetAllowance(L"{d}", allowance));

  list.SetAllowance(L"{D}", 3);  // unchanged: nothing to write
  EXPECT_FALSE(list.SaveIfModified());
  list.SetAllowance(L"{missing}", 1);  // a failed check, no record
  EXPECT_FALSE(list.Contains(L"{missing}"));
  EXPECT_FALSE(list.SaveIfModified());
  list.SetAllowance(L"{D}", 0);  // the first of the two
  EXPECT_TRUE(list.SaveIfModified());
  records = list.GetRecords();
  EXPECT_EQ(records[0].allowance, 0);
  EXPECT_EQ(records[1].allowance, 0);
  EXPECT_EQ(WinFileBytes(ListPath()).find("<card"), std::string::npos);  // written back as adapters
}

TEST_F(AdapterListTest, DamagedFileGivesAnEmptyList) {
  // The text ends inside a start tag, and the id already read from it must not survive as a
  // partial record.
  WriteFileBytes("adapters.cfg.xml", "<adapter-config><adapter-list><adapter unique-id=\"{A}\"");
  CNetworkAdapterConfiguration list;
  list.Load(ListPath());
  EXPECT_TRUE(list.GetRecords().empty());
}

// A medium other than 0 settles the answer alone: 8, 10 and 16 are mobile and 1, 5 and 9 are not,
// whatever the name says. Only medium 0 lets the description decide, without regard to case.
// "KNOWLEDGE Ethernet" is expected to count as mobile, so a stricter name match would change
// behaviour pinned here.
TEST(AdapterKinds, MobileBroadbandByMediumFirstThenByName) {
  struct Case {
    uint32_t medium;
    const char* description;
    bool mobile;
  };
  const Case cases[] = {
      {0, "Sierra HSPA Modem", true},   {9, "Sierra HSPA Modem", false}, {16, "Infrared port", true},
      {8, "Plain card", true},          {10, "Plain card", true},        {0, "KNOWLEDGE Ethernet", true},
      {0, "Huawei 3g stick", true},     {0, "lge wireless thing", true}, {0, "Intel Gigabit", false},
      {1, "GSM card on a LAN medium", false}, {5, "UMTS", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMobileBroadbandAdapter(c.medium, c.description), c.mobile) << c.medium << " " << c.description;
  }
  EXPECT_TRUE(IsVirtualAdapter("Cisco AnyConnect vpn adapter"));
  EXPECT_TRUE(IsVirtualAdapter("Hyper-V Virtual Ethernet"));
  EXPECT_FALSE(IsVirtualAdapter("Intel Gigabit"));
}

class AdapterUsageTest : public ProtocolTest {};

TEST_F(AdapterUsageTest, DefaultUsageFromTheKindAndConfiguredUsageFromTheNetworkConfiguration) {
  CNetworkConfiguration configuration;
  // The configuration must be installed before ComputeUsages runs, because the configured usage is
  // looked up there by adapter id.
  SetServiceNetworkConfiguration(&configuration);
  CNetworkConfigurationItem item;
  item.adapterUuid = L"{CONFIGURED}";
  item.backupSetting = 2;
  configuration.SetItem(item);

  CNetworkAdapterInfo wwan;
  wwan.id = "{WWAN}";
  wwan.physicalMedium = 8;
  wwan.ComputeUsages();
  EXPECT_EQ(wwan.defaultUsage, 2u);
  // No item exists for {WWAN}, so its configured usage falls back to the default usage, 2 for a
  // mobile medium.
  EXPECT_EQ(wwan.configuredUsage, 2u);

  CNetworkAdapterInfo configured;
  configured.id = "{CONFIGURED}";
  configured.ComputeUsages();
  EXPECT_EQ(configured.defaultUsage, 1u);
  // Backup setting 2 maps to usage 3, which overrides the default of 1 for this adapter.
  EXPECT_EQ(configured.configuredUsage, 3u);
  // The installed object is a local of this test, so the pointer is cleared before it goes out of
  // scope.
  SetServiceNetworkConfiguration(nullptr);

  EXPECT_EQ(DescribeAdapter(configured), L"");
  configured.description = "Card";
  EXPECT_EQ(DescribeAdapter(configured), L"Card");
  // An untouched info gives the text "null", whereas one with an id but no description gives empty
  // text.
  EXPECT_EQ(DescribeAdapter(CNetworkAdapterInfo()), L"null");
  const BYTE mac[] = {0x00, 0x1a, 0xff};
  EXPECT_EQ(FormatMacAddress(mac, 3), "00:1A:FF");
}

}  // namespace
}  // namespace tarvo::test

namespace tarvo::test {
namespace {

// The answer follows the list as it changes. The virtual card alone gives an empty text because it
// isn't physical, then the wireless card is taken for want of a better one. {B-wired} comes after
// {A-wlan} and still wins, since its type was left at the default while the wireless card has type
// 9.
TEST(PrimaryMac, FirstPhysicalRecordByIdPreferringTheUnspecifiedMedium) {
  CNetworkAdapterManager manager(nullptr);
  // This is a reference to the manager's own list, so each Put is visible to the next
  // GetPrimaryMac.
  CNetworkAdapterConfiguration& list = manager.GetAdapterList();
  NetworkAdapterRecord wireless = AdapterRecord(L"{A-wlan}", L"AA:AA", 0);
  wireless.type = 9;
  NetworkAdapterRecord virtualCard = AdapterRecord(L"{0-vpn}", L"00:00", 0);
  virtualCard.physical = false;
  list.Put(virtualCard);
  EXPECT_EQ(manager.GetPrimaryMac(), L"");
  list.Put(wireless);
  EXPECT_EQ(manager.GetPrimaryMac(), L"AA:AA");
  list.Put(AdapterRecord(L"{B-wired}", L"BB:BB", 0));
  EXPECT_EQ(manager.GetPrimaryMac(), L"BB:BB");
  // Constructing a manager is enough to make it the one Instance returns.
  EXPECT_EQ(CNetworkAdapterManager::Instance(), &manager);
}

}  // namespace
}  // namespace tarvo::test
