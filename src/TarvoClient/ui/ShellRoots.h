// Where the folder tree's roots come from: the drives and the special folders as the shell describes
// them (CShellRoots), the filter that decides which drives appear, and the network's computers and
// shares (CNetworkBrowser over an INetworkResources walk). UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "win_types.h"

// One drive or special folder: its label, its file-system path (empty when it has none) and its index
// in the system image list (-1 when unknown).
struct ShellRootItem {
  std::wstring displayName;
  std::wstring path;
  int icon = -1;
};

constexpr int kCsidlDesktop = 0;
constexpr int kCsidlPersonal = 5;
constexpr int kCsidlMyMusic = 13;
constexpr int kCsidlMyVideo = 14;
constexpr int kCsidlDesktopDirectory = 16;
constexpr int kCsidlDrives = 17;
constexpr int kCsidlNetwork = 18;
constexpr int kCsidlMyPictures = 39;

class IShellRoots {
 public:
  virtual ~IShellRoots() = default;
  virtual std::vector<ShellRootItem> EnumerateDrives() = 0;
  // False when the shell cannot resolve the folder; the item is then left alone.
  virtual bool GetSpecialFolder(int csidl, ShellRootItem& item) = 0;
};

class CShellRoots : public IShellRoots {
 public:
  // "(" + letter and colon + ") " + the volume label, for every drive of GetLogicalDriveStringsW; the
  // buffer is sized from the length the call asks for, so every drive is listed.
  std::vector<ShellRootItem> EnumerateDrives() override;
  bool GetSpecialFolder(int csidl, ShellRootItem& item) override;
};

// The file-system path of a special folder with a trailing "\" stripped; false when it has none.
bool GetSpecialFolderPath(int csidl, std::wstring& path);
// Whether a drive appears in the folder tree: network drives need feature 'n', optical drives 'r',
// removable drives and disks on a USB or IEEE 1394 bus 'x'; fixed drives always appear.
bool IsAcceptableTreeDrive(const std::wstring& path);

// One entry of the network walk.
struct NetworkRecord {
  std::wstring localName;
  std::wstring remoteName;
  std::wstring comment;
  std::wstring provider;
  DWORD displayType = 0;
  DWORD usage = 0;
};

constexpr DWORD kResourceDisplayTypeServer = 2;
constexpr DWORD kResourceDisplayTypeShare = 3;
constexpr DWORD kResourceUsageContainer = 2;
constexpr DWORD kErrorNoMoreItems = 259;

// The network enumeration: open a container (null: the whole network), read rounds of entries until
// kErrorNoMoreItems, close. Error codes as the system gives them, 0 on success.
class INetworkResources {
 public:
  virtual ~INetworkResources() = default;
  virtual DWORD OpenEnum(const NetworkRecord* container, void** handle) = 0;
  virtual DWORD EnumResource(void* handle, std::vector<NetworkRecord>& entries) = 0;
  virtual DWORD CloseEnum(void* handle) = 0;
};

// The system's network: the layer's browse of the workgroups, computers and shares.
INetworkResources& SystemNetworkResources();

class CNetworkBrowser {
 public:
  explicit CNetworkBrowser(INetworkResources& network) : m_network(network) {}
  // Every server or share (the wanted display type, -1 for either) below the container, through
  // every container without a depth limit.
  std::vector<std::shared_ptr<NetworkRecord>> EnumerateNetwork(const NetworkRecord* container, int wanted);
  std::vector<std::shared_ptr<NetworkRecord>> EnumerateAll(const NetworkRecord* container) {
    return EnumerateNetwork(container, -1);
  }
  bool Enumerate(const NetworkRecord* container, int depth, int wanted);

 private:
  bool AddIfDisplayType(const NetworkRecord& entry, int wanted);
  INetworkResources& m_network;
  std::vector<std::shared_ptr<NetworkRecord>> m_records;
};
