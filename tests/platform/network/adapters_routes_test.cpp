// IP Helper, the adapter query and the network-alive test against the kernel, in the program's own
// network: a veth pair n0/n0p, n0 with an alias and an IPv4 address, n0p with none.
#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/stat.h>
#include <vector>

#include "NetworkNamespace.h"
#include "iphlpapi.h"
#include "sensapi.h"
#include "win_netadapter.h"
#include "windows.h"

namespace {

using tarvo::test::RunIp;

// Checks the layer's adapter lists, route lookup, route-change notice and alive test against links
// and routes made with ip commands, and then its reading of link kinds against a folder of made-up
// interface files. The links are built once for the first fixture's suite and shared by its tests,
// so a test that changes a route or takes a link down puts it back before it ends. The second
// fixture needs no kernel links: its tests write interface files first and query afterwards, with
// the layer pointed at a temporary folder for the length of each test.
class LayerNetwork : public ::testing::Test {
 protected:
  // The static flag keeps a repeated run of the suite in one process from adding links that
  // already exist. It is set last, so a setup that failed halfway does not count as done.
  static void SetUpTestSuite() {
    std::string failure = tarvo::test::EnterNetworkNamespace();
    ASSERT_EQ(failure, "");
    static bool linked = false;
    if (linked) return;
    ASSERT_TRUE(RunIp("link add n0 type veth peer name n0p"));
    ASSERT_TRUE(RunIp("link set n0 alias \"HSPA Test Modem\""));
    ASSERT_TRUE(RunIp("addr add 10.77.0.1/24 dev n0"));
    ASSERT_TRUE(RunIp("addr add 10.78.0.1/24 dev n0"));
    ASSERT_TRUE(RunIp("link set n0 up"));
    // A veth end has carrier only while its peer is up too, so n0 cannot reach "up" before this.
    ASSERT_TRUE(RunIp("link set n0p up"));
    // The kernel updates operstate some time after the command returns; tests that expect a
    // connected adapter would race without the wait.
    ASSERT_TRUE(tarvo::test::WaitForOperstate("n0", "up"));
    linked = true;
  }

  // Asks for the size with no buffer, then shows that one byte less fails and reports the full
  // size again, and only then fills the block. The records link to each other by pointers into the
  // block, so callers must keep the returned vector alive and walk it in place, not in a copy.
  static std::vector<BYTE> AdaptersBlock() {
    ULONG size = 0;
    EXPECT_EQ(GetAdaptersInfo(nullptr, &size), ERROR_BUFFER_OVERFLOW);
    std::vector<BYTE> block(size);
    ULONG shortSize = size - 1;
    EXPECT_EQ(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(block.data()), &shortSize), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(shortSize, size);
    EXPECT_EQ(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(block.data()), &size), NO_ERROR);
    return block;
  }

  // Gives the file's first line without its newline, or an empty string when the file cannot be
  // read.
  static std::string SysText(const std::string& name, const std::string& file) {
    std::ifstream in("/sys/class/net/" + name + "/" + file);
    std::string line;
    std::getline(in, line);
    return line;
  }
};

TEST_F(LayerNetwork, AdaptersInfoListsTheIpv4AdaptersWithTheirAddresses) {
  std::vector<BYTE> block = AdaptersBlock();
  std::vector<std::string> names;
  const IP_ADAPTER_INFO* n0 = nullptr;
  for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(block.data()); a; a = a->Next) {
    names.push_back(a->AdapterName);
    if (std::string(a->AdapterName) == "{n0}") n0 = a;
  }
  // Loopback and the peer without an IPv4 address are left out.
  EXPECT_EQ(names, std::vector<std::string>{"{n0}"});
  ASSERT_NE(n0, nullptr);
  EXPECT_STREQ(n0->Description, "HSPA Test Modem");
  EXPECT_EQ(n0->Index, if_nametoindex("n0"));
  EXPECT_EQ(n0->Type, MIB_IF_TYPE_ETHERNET);
  ASSERT_EQ(n0->AddressLength, 6u);
  // Six pairs of hex digits and five colons make 17 characters, plus the terminator.
  char mac[18];
  std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", n0->Address[0], n0->Address[1], n0->Address[2],
                n0->Address[3], n0->Address[4], n0->Address[5]);
  EXPECT_EQ(mac, SysText("n0", "address"));
  std::vector<std::string> addresses;
  // The first address is embedded in the adapter record itself; only the further ones hang off
  // Next.
  for (const IP_ADDR_STRING* a = &n0->IpAddressList; a; a = a->Next) {
    addresses.push_back(std::string(a->IpAddress.String) + "/" + a->IpMask.String);
  }
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.77.0.1/255.255.255.0", "10.78.0.1/255.255.255.0"}));
}

TEST_F(LayerNetwork, AdapterQueryListsEveryLinkButLoopback) {
  std::vector<NETWORK_ADAPTER_RECORD> adapters;
  ASSERT_TRUE(QueryNetworkAdapters(adapters));
  ASSERT_EQ(adapters.size(), 2u);
  // The list is ordered by index, and which veth end got the lower one is not assumed, so the two
  // are told apart by name.
  const NETWORK_ADAPTER_RECORD& n0 = adapters[0].NetConnectionID == L"n0" ? adapters[0] : adapters[1];
  const NETWORK_ADAPTER_RECORD& n0p = adapters[0].NetConnectionID == L"n0" ? adapters[1] : adapters[0];
  EXPECT_LT(adapters[0].Index, adapters[1].Index);
  EXPECT_EQ(n0.InstanceId, L"{n0}");
  EXPECT_EQ(n0.ProductName, L"HSPA Test Modem");
  EXPECT_EQ(n0.Name, L"HSPA Test Modem");
  EXPECT_EQ(n0.Index, if_nametoindex("n0"));
  EXPECT_EQ(n0.NetConnectionStatus, 2);
  EXPECT_FALSE(n0.PhysicalAdapter);  // a veth link has no device
  std::string upper = SysText("n0", "address");
  // The kernel writes the address in lower case while the record holds upper case. The cast
  // matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(n0.MACAddress, std::wstring(upper.begin(), upper.end()));
  EXPECT_EQ(n0p.InstanceId, L"{n0p}");
  // Without an alias the link's own name serves as the product name.
  EXPECT_EQ(n0p.ProductName, L"n0p");
  EXPECT_EQ(QueryAdapterPhysicalMedium(L"{n0}"), 0u);
  EXPECT_EQ(QueryAdapterPhysicalMedium(L"{nothing}"), 0u);
}

TEST_F(LayerNetwork, BestInterfaceFollowsTheRoutingTable) {
  DWORD index = 0;
  EXPECT_EQ(GetBestInterface(inet_addr("10.77.0.9"), &index), NO_ERROR);
  EXPECT_EQ(index, if_nametoindex("n0"));
  // Only the two 10.x networks have routes here and there is no default route, so this address has
  // no way out until the test adds one.
  EXPECT_EQ(GetBestInterface(inet_addr("192.0.2.1"), &index), ERROR_NETWORK_UNREACHABLE);
  ASSERT_TRUE(RunIp("route add 192.0.2.0/24 dev n0p"));
  // Cleared so that the n0 index left by the first lookup cannot be mistaken for a fresh answer.
  index = 0;
  EXPECT_EQ(GetBestInterface(inet_addr("192.0.2.1"), &index), NO_ERROR);
  EXPECT_EQ(index, if_nametoindex("n0p"));
  ASSERT_TRUE(RunIp("route del 192.0.2.0/24 dev n0p"));
  EXPECT_EQ(GetBestInterface(inet_addr("192.0.2.1"), &index), ERROR_NETWORK_UNREACHABLE);
  EXPECT_EQ(GetBestInterface(inet_addr("10.77.0.9"), nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(LayerNetwork, RouteChangeSetsTheEventAndCancelStopsIt) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // set: the request must reset it
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  HANDLE handle = nullptr;
  ASSERT_EQ(NotifyRouteChange(&handle, &overlapped), ERROR_IO_PENDING);
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(handle, event);
  // The event was created set and manual-reset, so a timeout here proves that the request cleared
  // it.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(RunIp("route add 198.51.100.0/24 dev n0"));
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(CancelIPChangeNotify(&overlapped));

  // A cancelled request stays quiet; a second one, made at the same time, shows that the change came.
  ASSERT_EQ(NotifyRouteChange(nullptr, &overlapped), ERROR_IO_PENDING);
  EXPECT_TRUE(CancelIPChangeNotify(&overlapped));
  HANDLE witnessEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED witness{};
  witness.hEvent = witnessEvent;
  ASSERT_EQ(NotifyRouteChange(nullptr, &witness), ERROR_IO_PENDING);
  ASSERT_TRUE(RunIp("route del 198.51.100.0/24 dev n0"));
  // Waiting for the witness first gives the zero wait on the cancelled event its meaning: by then
  // the route change has been delivered.
  EXPECT_EQ(WaitForSingleObject(witnessEvent, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CancelIPChangeNotify(&witness));

  EXPECT_FALSE(CancelIPChangeNotify(&overlapped));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  EXPECT_EQ(NotifyRouteChange(nullptr, nullptr), ERROR_NOT_SUPPORTED);
  CloseHandle(witnessEvent);
  CloseHandle(event);
}

TEST_F(LayerNetwork, NetworkIsAliveWhileALinkIsUpWithAnAddress) {
  DWORD flags = 0;
  EXPECT_TRUE(IsNetworkAlive(&flags));
  EXPECT_EQ(flags, NETWORK_ALIVE_LAN);
  ASSERT_TRUE(RunIp("link set n0 down"));
  ASSERT_TRUE(RunIp("link set n0p down"));
  EXPECT_FALSE(IsNetworkAlive(&flags));
  // A last error of 0 marks the FALSE as "no network" rather than a failed query.
  EXPECT_EQ(GetLastError(), 0u);
  ASSERT_TRUE(RunIp("link set n0 up"));
  ASSERT_TRUE(RunIp("link set n0p up"));
  ASSERT_TRUE(tarvo::test::WaitForOperstate("n0", "up"));
  // Routes of the addresses come back with the link.
  ASSERT_TRUE(RunIp("route replace 10.77.0.0/24 dev n0"));
}

TEST_F(LayerNetwork, IpHelperLoadsAsABuiltInModule) {
  HMODULE module = LoadLibraryW(L"IPHLPAPI.DLL");
  ASSERT_NE(module, nullptr);
  // The lookup must give the very function linked into the program, so callers that load the
  // module by name and callers that link to it run the same code.
  EXPECT_EQ(GetProcAddress(module, "GetAdaptersInfo"), reinterpret_cast<FARPROC>(&GetAdaptersInfo));
  EXPECT_EQ(GetProcAddress(module, "GetBestInterface"), reinterpret_cast<FARPROC>(&GetBestInterface));
  EXPECT_EQ(GetProcAddress(module, "NotifyRouteChange"), reinterpret_cast<FARPROC>(&NotifyRouteChange));
  EXPECT_EQ(GetProcAddress(module, "CancelIPChangeNotify"), reinterpret_cast<FARPROC>(&CancelIPChangeNotify));
  EXPECT_EQ(GetProcAddress(module, "GetAdaptersAddresses"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
}

// The interface folder of a machine with kinds of links the namespace cannot make.
class LayerInterfaceFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/tarvo-net-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
    platform::test::SetNetworkInterfaceFolder(m_folder);
  }
  void TearDown() override {
    // The folder setting lives outside the fixture and would otherwise still point at a deleted
    // folder in later tests.
    platform::test::SetNetworkInterfaceFolder("");
    std::system(("rm -rf " + m_folder).c_str());
  }
  // Writes one link the way the kernel lays it out under /sys/class/net. Each stream is a
  // temporary that closes at the end of its statement, so the contents are on file before a query
  // reads them. The index doubles as the last address byte, padded to two digits: index 2 gives
  // 00:1a:2b:3c:4d:02.
  void Link(const std::string& name, int index, int type, const std::string& operstate, const std::string& devtype,
            bool device) {
    const std::string base = m_folder + "/" + name;
    mkdir(base.c_str(), 0755);
    std::ofstream(base + "/ifindex") << index << "\n";
    std::ofstream(base + "/type") << type << "\n";
    std::ofstream(base + "/operstate") << operstate << "\n";
    std::ofstream(base + "/address") << "00:1a:2b:3c:4d:" << (index < 10 ? "0" : "") << index << "\n";
    std::ofstream(base + "/uevent") << "INTERFACE=" << name << "\n" << (devtype.empty() ? "" : "DEVTYPE=" + devtype + "\n");
    if (device) mkdir((base + "/device").c_str(), 0755);
  }
  std::string m_folder;
};

TEST_F(LayerInterfaceFolder, KindStatusAndDeviceOfEachLink) {
  Link("lo", 1, 772, "unknown", "", false);
  // Made before eth0 although its index is higher, so the expected order below shows sorting by
  // index, not by creation.
  Link("wlan0", 3, 1, "dormant", "wlan", true);
  Link("eth0", 2, 1, "up", "", true);
  Link("wwan0", 4, 1, "down", "wwan", true);
  Link("bnep0", 5, 1, "lowerlayerdown", "bluetooth", false);
  std::vector<NETWORK_ADAPTER_RECORD> adapters;
  ASSERT_TRUE(QueryNetworkAdapters(adapters));
  struct Expected {
    const wchar_t* id;
    USHORT status;
    BOOL physical;
    DWORD medium;
  };
  // All four links have type 1, so the type file cannot tell the media apart. Status follows
  // operstate: up gives 2, dormant 1, down 7 and lowerlayerdown 0. Only bnep0 lacks a device
  // folder, hence its FALSE.
  const Expected expected[] = {{L"{eth0}", 2, TRUE, 0}, {L"{wlan0}", 1, TRUE, 9}, {L"{wwan0}", 7, TRUE, 8},
                               {L"{bnep0}", 0, FALSE, 10}};
  ASSERT_EQ(adapters.size(), std::size(expected));
  for (size_t i = 0; i < adapters.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(adapters[i].InstanceId, expected[i].id);
    EXPECT_EQ(adapters[i].NetConnectionStatus, expected[i].status);
    EXPECT_EQ(adapters[i].PhysicalAdapter, expected[i].physical);
    EXPECT_EQ(QueryAdapterPhysicalMedium(expected[i].id), expected[i].medium);
  }
  EXPECT_EQ(adapters[0].MACAddress, L"00:1A:2B:3C:4D:02");

  platform::test::SetNetworkInterfaceFolder(m_folder + "/missing");
  EXPECT_FALSE(QueryNetworkAdapters(adapters));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The vector still held the four records of the earlier query, so a failed query must empty it.
  EXPECT_TRUE(adapters.empty());
}

}  // namespace
