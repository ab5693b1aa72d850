// The network adapters: IP Helper's adapter list, the adapter query and the network-alive test, all read
// from the interface folder (/sys/class/net) and getifaddrs.
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <ifaddrs.h>
#include <map>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "StringsInternal.h"
#include "iphlpapi.h"
#include "sensapi.h"
#include "win_error.h"
#include "win_netadapter.h"

namespace platform {
namespace {

constexpr int kLoopbackType = 772;  // ARPHRD_LOOPBACK

// One interface of the interface folder.
struct NetInterface {
  std::string name;
  DWORD index = 0;
  std::string alias;
  std::string operstate;
  std::vector<BYTE> hardwareAddress;
  // Whether the interface has a "device" entry, which purely virtual ones such as bridges lack;
  // reported as PhysicalAdapter.
  bool hasDevice = false;
  std::string deviceType;  // DEVTYPE of its uevent: "wlan", "wwan", "bluetooth", ...
};

// The lock and the folder are allocated once and never destroyed, so they can still be used while
// static objects are torn down. FolderOverride may be touched only with this lock held.
std::mutex& FolderLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::string& FolderOverride() {
  static auto* folder = new std::string;
  return *folder;
}

std::string InterfaceFolder() {
  std::lock_guard<std::mutex> guard(FolderLock());
  // Returns a copy, so a listing keeps the folder it began with even if the override changes
  // meanwhile.
  return FolderOverride().empty() ? std::string("/sys/class/net") : FolderOverride();
}

// The file's first line without its line feed; empty when it cannot be read.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

// The value of KEY=value in a uevent file.
std::string UeventValue(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Comparing the "=" as well keeps a longer key from matching. For DEVTYPE the first 8
    // characters are compared, and "DEVTYPE=wlan" gives "wlan".
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  }
  return std::string();
}

// "aa:bb:cc" into its bytes; empty for an address of zeros (a link without hardware address).
std::vector<BYTE> ParseHardwareAddress(const std::string& text) {
  std::vector<BYTE> bytes;
  bool nonZero = false;
  // Each byte takes two digits and a separator, so "aa:bb:cc" is read at 0, 3 and 6. One
  // unreadable piece makes the whole address empty.
  for (size_t i = 0; i < text.size(); i += 3) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return {};
    bytes.push_back(static_cast<BYTE>(value));
    nonZero = nonZero || value != 0;
  }
  return nonZero ? bytes : std::vector<BYTE>();
}

// The interfaces other than loopback, by index; *readable (when given) says whether the folder could be
// read.
std::vector<NetInterface> ListNetInterfaces(bool* readable) {
  std::vector<NetInterface> result;
  const std::string folder = InterfaceFolder();
  DIR* dir = opendir(folder.c_str());
  // Lets a caller tell an unreadable folder from one without interfaces, as both give an empty
  // list.
  if (readable) *readable = dir != nullptr;
  if (!dir) return result;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string base = folder + "/" + name;
    std::string index = FirstLine(base + "/ifindex");
    // An entry without an ifindex is not an interface and is skipped. A missing type reads as 0,
    // so that interface is kept.
    if (index.empty() || std::atoi(FirstLine(base + "/type").c_str()) == kLoopbackType) continue;
    NetInterface item;
    item.name = name;
    item.index = static_cast<DWORD>(std::strtoul(index.c_str(), nullptr, 10));
    item.alias = FirstLine(base + "/ifalias");
    item.operstate = FirstLine(base + "/operstate");
    item.hardwareAddress = ParseHardwareAddress(FirstLine(base + "/address"));
    item.hasDevice = access((base + "/device").c_str(), F_OK) == 0;
    item.deviceType = UeventValue(base + "/uevent", "DEVTYPE");
    result.push_back(item);
  }
  closedir(dir);
  // readdir promises no order, so sorting by index gives callers a stable one.
  std::sort(result.begin(), result.end(), [](const NetInterface& a, const NetInterface& b) { return a.index < b.index; });
  return result;
}

// "eth0" becomes "{eth0}", the same form GetAdaptersInfo writes to AdapterName.
// QueryAdapterPhysicalMedium finds adapters by comparing this text, so the forms must stay alike.
std::wstring InstanceIdOf(const std::string& interfaceName) { return L"{" + Utf8ToWide(interfaceName.data(), interfaceName.size()) + L"}"; }

// GetAdaptersInfo tests for the 9 to choose the wireless type, so that value must be changed in
// both places.
DWORD PhysicalMediumOf(const NetInterface& item) {
  if (item.deviceType == "wlan") return 9;
  if (item.deviceType == "wwan") return 8;
  if (item.deviceType == "bluetooth") return 10;
  return 0;
}

std::string DescriptionOf(const NetInterface& item) { return item.alias.empty() ? item.name : item.alias; }

USHORT ConnectionStatusOf(const std::string& operstate) {
  if (operstate == "up") return 2;
  if (operstate == "dormant") return 1;
  if (operstate == "down") return 7;
  // Any other state, an unreadable one included, gives 0.
  return 0;
}

// The IPv4 addresses and masks of each interface, by interface name, in the order getifaddrs gives.
std::map<std::string, std::vector<std::pair<in_addr, in_addr>>> Ipv4Addresses() {
  std::map<std::string, std::vector<std::pair<in_addr, in_addr>>> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // getifaddrs also lists interfaces without an address, whose ifa_addr is null.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    // An address label ("eth0:1") belongs to its interface.
    std::string name = a->ifa_name;
    // "eth0:1" is cut at position 4 to "eth0"; without a colon, find gives npos and the whole name
    // stays.
    name = name.substr(0, name.find(':'));
    in_addr mask{};
    if (a->ifa_netmask) mask = reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr;
    result[name].push_back({reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, mask});
  }
  freeifaddrs(list);
  return result;
}

void CopyText(char* target, size_t size, const std::string& text) {
  // Longer text is cut to leave room for the terminator. The size must be at least 1, or size - 1
  // would wrap around.
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(target, text.data(), n);
  target[n] = 0;
}

void FillAddress(IP_ADDR_STRING& entry, const std::pair<in_addr, in_addr>& address) {
  inet_ntop(AF_INET, &address.first, entry.IpAddress.String, sizeof entry.IpAddress.String);
  inet_ntop(AF_INET, &address.second, entry.IpMask.String, sizeof entry.IpMask.String);
}

}  // namespace
}  // namespace platform

using namespace platform;

DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapterInfo, PULONG size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  auto addresses = Ipv4Addresses();
  std::vector<NetInterface> adapters;
  size_t extraAddresses = 0;
  for (const NetInterface& item : ListNetInterfaces(nullptr)) {
    auto found = addresses.find(item.name);
    // Only adapters with an IPv4 address are listed, so every address list used below has at least
    // one entry.
    if (found == addresses.end()) continue;
    adapters.push_back(item);
    // The first address fits in the adapter's own record; only the others need room behind the
    // records.
    extraAddresses += found->second.size() - 1;
  }
  if (adapters.empty()) return ERROR_NO_DATA;
  // Two adapters with one and three addresses need two adapter records and two further address
  // entries.
  const size_t needed = adapters.size() * sizeof(IP_ADAPTER_INFO) + extraAddresses * sizeof(IP_ADDR_STRING);
  // A caller can pass null to learn the size and then call again with a buffer. The list is read
  // anew each time, so the second call can also ask for more.
  if (adapterInfo == nullptr || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memset(adapterInfo, 0, needed);
  // The further addresses lie directly behind the last adapter record, and this pointer moves on
  // through them across all adapters.
  auto* extra = reinterpret_cast<IP_ADDR_STRING*>(adapterInfo + adapters.size());
  for (size_t i = 0; i < adapters.size(); ++i) {
    const NetInterface& item = adapters[i];
    IP_ADAPTER_INFO& info = adapterInfo[i];
    info.Next = i + 1 < adapters.size() ? &adapterInfo[i + 1] : nullptr;
    info.ComboIndex = item.index;
    info.Index = item.index;
    CopyText(info.AdapterName, sizeof info.AdapterName, "{" + item.name + "}");
    CopyText(info.Description, sizeof info.Description, DescriptionOf(item));
    info.AddressLength = static_cast<UINT>(std::min<size_t>(item.hardwareAddress.size(), MAX_ADAPTER_ADDRESS_LENGTH));
    std::memcpy(info.Address, item.hardwareAddress.data(), info.AddressLength);
    info.Type = PhysicalMediumOf(item) == 9 ? IF_TYPE_IEEE80211
                : info.AddressLength == 6   ? MIB_IF_TYPE_ETHERNET
                                            : MIB_IF_TYPE_OTHER;
    const auto& list = addresses[item.name];
    FillAddress(info.IpAddressList, list[0]);
    IP_ADDR_STRING* last = &info.IpAddressList;
    for (size_t a = 1; a < list.size(); ++a) {
      FillAddress(*extra, list[a]);
      // Links the entry to the one before it; the last keeps the null Next from the memset.
      last->Next = extra;
      last = extra++;
    }
    info.CurrentIpAddress = &info.IpAddressList;
  }
  return NO_ERROR;
}

BOOL QueryNetworkAdapters(std::vector<NETWORK_ADAPTER_RECORD>& adapters) {
  adapters.clear();
  bool readable = false;
  std::vector<NetInterface> list = ListNetInterfaces(&readable);
  if (!readable) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // Unlike GetAdaptersInfo, this includes interfaces without an IPv4 address.
  for (const NetInterface& item : list) {
    NETWORK_ADAPTER_RECORD record;
    record.InstanceId = InstanceIdOf(item.name);
    const std::string description = DescriptionOf(item);
    record.ProductName = Utf8ToWide(description.data(), description.size());
    record.Name = record.ProductName;
    record.NetConnectionID = Utf8ToWide(item.name.data(), item.name.size());
    for (size_t i = 0; i < item.hardwareAddress.size(); ++i) {
      // Room for two digits and the terminator. Bytes 0x0A and 0x1B become "0A:1B"; an interface
      // without a hardware address keeps an empty text.
      wchar_t byte[4];
      std::swprintf(byte, 4, L"%02X", item.hardwareAddress[i]);
      record.MACAddress += (i ? L":" : L"") + std::wstring(byte);
    }
    record.NetConnectionStatus = ConnectionStatusOf(item.operstate);
    record.Index = item.index;
    record.PhysicalAdapter = item.hasDevice ? TRUE : FALSE;
    adapters.push_back(record);
  }
  return TRUE;
}

DWORD QueryAdapterPhysicalMedium(LPCWSTR instanceId) {
  if (instanceId == nullptr) return 0;
  for (const NetInterface& item : ListNetInterfaces(nullptr)) {
    if (InstanceIdOf(item.name) == instanceId) return PhysicalMediumOf(item);
  }
  // An unknown adapter gives the same 0 as one whose device type has no medium of its own.
  return 0;
}

BOOL IsNetworkAlive(LPDWORD flags) {
  ifaddrs* list = nullptr;
  bool alive = false;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a && !alive; a = a->ifa_next) {
      if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6)) continue;
      const unsigned wanted = IFF_UP | IFF_RUNNING;
      // One interface with an IPv4 or IPv6 address is enough if it is not loopback and is both up
      // and running; an interface that is up without a carrier does not count.
      alive = (a->ifa_flags & IFF_LOOPBACK) == 0 && (a->ifa_flags & wanted) == wanted;
    }
    freeifaddrs(list);
  }
  if (!alive) {
    // Clears the last error, so FALSE reads as "no network" and not as a failed call. A failure of
    // getifaddrs ends here too.
    SetLastError(ERROR_SUCCESS);
    return FALSE;
  }
  if (flags) *flags = NETWORK_ALIVE_LAN;
  return TRUE;
}

namespace platform::test {
void SetNetworkInterfaceFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(FolderLock());
  // An empty folder brings back /sys/class/net. Only the interface folder is replaced: addresses
  // still come from getifaddrs, so GetAdaptersInfo lists a test interface only if its name has an
  // IPv4 address on the machine.
  FolderOverride() = folder;
}
}  // namespace platform::test
