/*
 * Collects the roots of a folder tree from three sources: the logical drives, the shell's special
 * folders and the Windows network. Drives and special folders become items with a label, a path
 * and a system image list index, and failed lookups of a label or icon do not drop the item. The
 * network part is a recursive walk over an open, read and close interface, which SystemNetwork
 * implements with the WNet calls. CNetworkBrowser gathers the matches of one walk in a member list
 * that all recursion levels share.
 */
#include "ui/ShellRoots.h"

#include <vector>

#include "Core/LogFile.h"
#include "config/FeatureManager.h"
#include "win_shellfolder.h"
#include "win_shellicons.h"
#include "windows.h"

std::vector<ShellRootItem> CShellRoots::EnumerateDrives() {
  std::vector<ShellRootItem> drives;
  // Asked for the length first, so that any number of drives fits.
  DWORD needed = GetLogicalDriveStringsW(0, nullptr);
  std::vector<wchar_t> buffer(needed + 1, L'\0');
  DWORD length = needed ? GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data()) : 0;
  // A result of 0 is a failure. A result as large as the buffer means the text did not fit, which
  // can happen when a drive appears between the two calls.
  if (length == 0 || length >= buffer.size()) {
    LogClient("BFT").Trace(L"Unable to get logical drives");
    return drives;
  }
  // The buffer holds strings one after another, each with its own terminator, and an empty string
  // ends them. For "C:\" the step is 3 + 1 characters to the next drive.
  for (const wchar_t* drive = buffer.data(); *drive; drive += std::wcslen(drive) + 1) {
    // Keeps the letter and colon only, so "C:\" becomes "C:" and the root is rebuilt with exactly
    // one backslash.
    std::wstring letter(drive, std::wcslen(drive) < 2 ? std::wcslen(drive) : 2);
    std::wstring root = letter + L"\\";
    wchar_t label[200] = {0};
    // This can fail for a drive without a medium. The drive is still listed, with an empty label:
    // "(E:) ".
    if (!GetVolumeInformationW(root.c_str(), label, 200, nullptr, nullptr, nullptr, nullptr, 0)) label[0] = L'\0';
    SHFILEINFOW info{};
    const bool icon = SHGetFileInfoW(root.c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON) != 0;
    drives.push_back({L"(" + letter + L") " + label, root, icon ? info.iIcon : -1});
  }
  return drives;
}

bool GetSpecialFolderPath(int csidl, std::wstring& path) {
  wchar_t buffer[MAX_PATH] = {0};
  // FALSE means a missing folder is not created. On failure the caller's path stays unchanged.
  if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) return false;
  path = buffer;
  return true;
}

bool CShellRoots::GetSpecialFolder(int csidl, ShellRootItem& item) {
  std::wstring path;
  switch (csidl) {
    case kCsidlDesktop:
      // The desktop is the root of the shell's namespace, so its path is taken from the directory
      // that holds the desktop's files.
      if (!GetSpecialFolderPath(kCsidlDesktopDirectory, path)) return false;
      break;
    case kCsidlPersonal:
    case kCsidlMyMusic:
    case kCsidlMyVideo:
    case kCsidlMyPictures:
      if (!GetSpecialFolderPath(csidl, path)) return false;
      break;
    case kCsidlDrives:
    case kCsidlNetwork: break;  // no path; the caller's display name stands
    default: return false;
  }
  // The shell's picture of the folder.
  LPITEMIDLIST shellItem = nullptr;
  int icon = -1;
  // The icon is looked up by item id list rather than by path, because the drives and network
  // folders have no path. A failed lookup leaves -1 and does not fail the call.
  if (SHGetSpecialFolderLocation(nullptr, csidl, &shellItem) == S_OK) {
    SHFILEINFOW info{};
    if (SHGetFileInfoW(reinterpret_cast<LPCWSTR>(shellItem), 0, &info, sizeof info,
                       SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON))
      icon = info.iIcon;
    // The shell allocated the id list and the caller has to free it.
    ILFree(shellItem);
  }
  item.icon = icon;
  // Without a path only the icon has been set; the display name and path keep what the caller put
  // there.
  if (path.empty()) return true;
  // The shell shows a folder by its last component.
  std::wstring name = path;
  while (!name.empty() && name.back() == L'\\') name.pop_back();
  // Trailing backslashes are gone by now, so "C:\Data\Music\" gives "Music". A bare "D:\" has no
  // backslash left and shows as "D:". The item's path keeps its original form.
  size_t slash = name.rfind(L'\\');
  item.displayName = slash == std::wstring::npos ? name : name.substr(slash + 1);
  item.path = path;
  return true;
}

bool IsAcceptableTreeDrive(const std::wstring& path) { return IsDriveKindEnabled(path); }

namespace {
// The layer's network browse; one round reads what fits in 16384 bytes.
class SystemNetwork : public INetworkResources {
 public:
  DWORD OpenEnum(const NetworkRecord* container, void** handle) override {
    NETRESOURCEW resource{};
    std::wstring remoteName;
    if (container) {
      // The structure wants a writable pointer, so the name is copied into a local string that
      // lives until the open call has returned.
      remoteName = container->remoteName;
      resource.lpRemoteName = remoteName.data();
      resource.dwDisplayType = container->displayType;
      resource.dwUsage = container->usage;
    }
    HANDLE opened = nullptr;
    DWORD error = WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, container ? &resource : nullptr, &opened);
    *handle = opened;
    return error;
  }
  DWORD EnumResource(void* handle, std::vector<NetworkRecord>& entries) override {
    std::vector<NETRESOURCEW> buffer(16384 / sizeof(NETRESOURCEW));
    // A count of -1 asks for as many entries as fit into the buffer; the call replaces it with the
    // number delivered.
    DWORD count = static_cast<DWORD>(-1);
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(NETRESOURCEW));
    DWORD error = WNetEnumResourceW(handle, &count, buffer.data(), &size);
    // The end of the enumeration also arrives here as an error code, and entries is then left
    // untouched.
    if (error) return error;
    // The entries point to strings inside the local buffer, so the texts must be copied before it
    // is released. Null pointers become empty strings.
    auto text = [](LPCWSTR value) { return value ? std::wstring(value) : std::wstring(); };
    for (DWORD i = 0; i < count; ++i) {
      const NETRESOURCEW& entry = buffer[i];
      entries.push_back({text(entry.lpLocalName), text(entry.lpRemoteName), text(entry.lpComment),
                         text(entry.lpProvider), entry.dwDisplayType, entry.dwUsage});
    }
    return 0;
  }
  DWORD CloseEnum(void* handle) override { return WNetCloseEnum(handle); }
};
}  // namespace

INetworkResources& SystemNetworkResources() {
  static SystemNetwork network;
  return network;
}

std::vector<std::shared_ptr<NetworkRecord>> CNetworkBrowser::EnumerateNetwork(const NetworkRecord* container,
                                                                              int wanted) {
  // Each walk starts with an empty list, so one browser can be used repeatedly. Results returned
  // earlier stay valid, because the caller holds its own vector of shared pointers.
  m_records.clear();
  Enumerate(container, 0, wanted);
  return m_records;
}

bool CNetworkBrowser::AddIfDisplayType(const NetworkRecord& entry, int wanted) {
  bool kind = entry.displayType == kResourceDisplayTypeServer || entry.displayType == kResourceDisplayTypeShare;
  // With -1 the type is not tested. Otherwise only servers (2) and shares (3) can match, so a
  // wanted value of 1 finds nothing.
  if (!(wanted == -1 || (kind && entry.displayType == static_cast<DWORD>(wanted)))) return false;
  auto copy = std::make_shared<NetworkRecord>();
  copy->localName = entry.localName;
  copy->remoteName = entry.remoteName;
  copy->comment = entry.comment;
  copy->provider = entry.provider;
  m_records.push_back(copy);
  return true;
}

bool CNetworkBrowser::Enumerate(const NetworkRecord* container, int depth, int wanted) {
  void* handle = nullptr;
  DWORD error = m_network.OpenEnum(container, &handle);
  if (error) {
    std::printf("WnetOpenEnum failed with error %d\n", static_cast<int>(error));
    // Nothing was opened, so there is nothing to close. In a nested call this skips just that
    // container, and the level above continues with its next entry.
    return false;
  }
  std::vector<NetworkRecord> entries;
  for (;;) {
    // The reader appends to the vector, so without clearing it the previous round's entries would
    // be handled again.
    entries.clear();
    error = m_network.EnumResource(handle, entries);
    if (error) break;
    for (const NetworkRecord& entry : entries) {
      AddIfDisplayType(entry, wanted);
      // Containers are entered even when they were not added themselves; otherwise shares below an
      // unwanted server would be missed. Each level has its own entries vector, so the pointer to
      // this entry stays valid during the nested walk.
      if (entry.usage & kResourceUsageContainer) Enumerate(&entry, depth + 1, wanted);
    }
  }
  // Running out of entries is the normal end of the loop, so only other codes are reported.
  if (error != kErrorNoMoreItems) std::printf("WNetEnumResource failed with error %d\n", static_cast<int>(error));
  // The handle is closed after a failed read as well as after a complete one.
  error = m_network.CloseEnum(handle);
  if (error) {
    std::printf("WNetCloseEnum failed with error %d\n", static_cast<int>(error));
    return false;
  }
  return true;
}
