// The network browse (WNetOpenEnumW and its companions) over libsmbclient: the workgroups of the
// network's browse service, their computers and the computers' disk shares.
//
// libsmbclient is called by one thread at a time, on worker threads that the callers never wait for
// longer than the listing's time: a computer that does not answer (or a name that takes long to resolve)
// costs the caller a few seconds and leaves a worker to finish on its own.
#include <libsmbclient.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ErrorsInternal.h"
#include "HandlesInternal.h"
#include "SettingsInternal.h"
#include "StringsInternal.h"
#include "windows.h"

namespace platform {
namespace {

// The longest a caller waits for one listing, and libsmbclient's own bound on each exchange inside it.
constexpr auto kListingTime = std::chrono::seconds(4);
constexpr int kExchangeTimeoutMs = 3000;
constexpr wchar_t kProvider[] = L"SMB network";

struct NetworkEntry {
  std::wstring remoteName;
  std::wstring comment;
  DWORD type = RESOURCETYPE_ANY;
  DWORD displayType = RESOURCEDISPLAYTYPE_GENERIC;
  DWORD usage = 0;
};

// One listing, filled by its worker while the caller may already be reading what has come.
struct Listing {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  DWORD error = NO_ERROR;
  std::vector<NetworkEntry> entries;
};

enum class ContainerKind { Network, Workgroup, Computer };

class NetworkEnumObject : public HandleObject {
 public:
  HandleKind Kind() const override { return HandleKind::NetworkEnum; }
  std::shared_ptr<Listing> listing;
  std::chrono::steady_clock::time_point deadline;
  std::vector<NetworkEntry> appended;  // after the listing: the computers named by the setting
  bool collected = false;
  std::vector<NetworkEntry> items;
  DWORD error = NO_ERROR;
  size_t next = 0;
};

// A workgroup or computer name as it may stand in an SMB address: none of the characters that would
// make the address mean something else (user, port, path, escapes), no separators of our own names.
bool IsPlainName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char ch : name)
    if (ch <= 0x20 || ch == 0x7f || std::strchr("/\\@:;?#%", ch)) return false;
  return true;
}

int ErrorFromErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOENT:
    case EHOSTUNREACH:
    case ECONNREFUSED:
    case ETIMEDOUT: return ERROR_BAD_NETPATH;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_NO_NETWORK;
  }
}

// libsmbclient's messages are its own: the browse reports its errors by code.
void DropLibraryMessage(void*, int, const char*) {}

// Anonymous, or the guest's account when the computer wants a user; never a secret of the user.
void GuestCredentials(SMBCCTX*, const char*, const char*, char*, int, char* user, int userSize, char* password,
                      int passwordSize) {
  if (userSize > 0) std::snprintf(user, static_cast<size_t>(userSize), "%s", "guest");
  if (passwordSize > 0) password[0] = '\0';
}

// Everything below is used by the thread holding LibraryMutex() only.
std::mutex& LibraryMutex() {
  static auto* mutex = new std::mutex;  // outlives the statics: a worker may still run at exit
  return *mutex;
}

SMBCCTX* g_context = nullptr;  // made once and kept: the library does not give all of one back
uint64_t g_contextGeneration = 0;

// The port and the configuration are read again after a change of the settings, and the connections
// made before it are dropped (they may lead to another port).
void ApplySettings(SMBCCTX* context) {
  unsigned long port = std::strtoul(Setting("TARVO_SMB_PORT", "0").c_str(), nullptr, 10);
  smbc_setPort(context, port < 65536 ? static_cast<uint16_t>(port) : 0);
  std::string configuration = Setting("TARVO_SMB_CONF");
  if (!configuration.empty()) smbc_setConfiguration(context, configuration.c_str());
  smbc_getFunctionPurgeCachedServers(context)(context);
}

SMBCCTX* Context() {
  if (!g_context) {
    SMBCCTX* context = smbc_new_context();
    if (!context) return nullptr;
    smbc_setDebug(context, 0);
    smbc_setLogCallback(context, nullptr, DropLibraryMessage);
    smbc_setTimeout(context, kExchangeTimeoutMs);
    smbc_setOptionUseKerberos(context, false);
    smbc_setOptionFallbackAfterKerberos(context, true);
    smbc_setOptionUseCCache(context, false);
    smbc_setOptionNoAutoAnonymousLogin(context, false);
    smbc_setFunctionAuthDataWithContext(context, GuestCredentials);
    if (!smbc_init_context(context)) {
      smbc_free_context(context, 1);
      return nullptr;
    }
    g_context = context;
    g_contextGeneration = SettingsGeneration() - 1;
  }
  if (g_contextGeneration != SettingsGeneration()) {
    g_contextGeneration = SettingsGeneration();
    ApplySettings(g_context);
  }
  return g_context;
}

// The entry a directory entry of the container's listing stands for; false for those not listed.
bool ToEntry(ContainerKind kind, const std::string& computer, const smbc_dirent& dirent, NetworkEntry& entry) {
  std::string name(dirent.name);
  entry.comment = dirent.comment ? Widen(dirent.comment) : std::wstring();
  switch (kind) {
    case ContainerKind::Network:
      if (dirent.smbc_type != SMBC_WORKGROUP || !IsPlainName(name)) return false;
      entry.remoteName = Widen(name);
      entry.displayType = RESOURCEDISPLAYTYPE_DOMAIN;
      entry.usage = RESOURCEUSAGE_CONTAINER;
      return true;
    case ContainerKind::Workgroup:
      if (dirent.smbc_type != SMBC_SERVER || !IsPlainName(name)) return false;
      entry.remoteName = L"\\\\" + Widen(name);
      entry.displayType = RESOURCEDISPLAYTYPE_SERVER;
      entry.usage = RESOURCEUSAGE_CONTAINER;
      return true;
    case ContainerKind::Computer:
      // A share's name is only ever the last part of its path: no separator may hide in it.
      if (dirent.smbc_type != SMBC_FILE_SHARE || name.empty() || name.back() == '$' ||
          name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
        return false;
      entry.remoteName = L"\\\\" + Widen(computer) + L"\\" + Widen(name);
      entry.type = RESOURCETYPE_DISK;
      entry.displayType = RESOURCEDISPLAYTYPE_SHARE;
      entry.usage = RESOURCEUSAGE_CONNECTABLE;
      return true;
  }
  return false;
}

void RunListing(std::shared_ptr<Listing> listing, ContainerKind kind, std::string name,
                std::chrono::steady_clock::time_point deadline) {
  DWORD error = NO_ERROR;
  {
    std::lock_guard<std::mutex> library(LibraryMutex());
    // A listing whose caller gave up while an earlier one held the library is not started.
    if (std::chrono::steady_clock::now() < deadline) {
      SMBCCTX* context = Context();
      std::string url = kind == ContainerKind::Network ? std::string("smb://") : "smb://" + name + "/";
      SMBCFILE* folder = context ? smbc_getFunctionOpendir(context)(context, url.c_str()) : nullptr;
      if (!folder) {
        error = context ? ErrorFromErrno(errno) : ERROR_NO_NETWORK;
      } else {
        smbc_readdir_fn readdir = smbc_getFunctionReaddir(context);
        while (const smbc_dirent* dirent = readdir(context, folder)) {
          NetworkEntry entry;
          if (!ToEntry(kind, name, *dirent, entry)) continue;
          std::lock_guard<std::mutex> lock(listing->mutex);
          listing->entries.push_back(std::move(entry));
        }
        smbc_getFunctionClosedir(context)(context, folder);
      }
    }
  }
  std::lock_guard<std::mutex> lock(listing->mutex);
  listing->error = error;
  listing->done = true;
  listing->changed.notify_all();
}

// The computers of the setting, in its order, those that can be named at all.
std::vector<NetworkEntry> SettingComputers() {
  std::vector<NetworkEntry> computers;
  std::string list = Setting("TARVO_NETWORK_COMPUTERS");
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    if (IsPlainName(name)) {
      NetworkEntry entry;
      entry.remoteName = L"\\\\" + Widen(name);
      entry.displayType = RESOURCEDISPLAYTYPE_SERVER;
      entry.usage = RESOURCEUSAGE_CONTAINER;
      computers.push_back(std::move(entry));
    }
    start = end + 1;
  }
  return computers;
}

// What the caller gets: the entries that came before the deadline, then the appended ones.
void Collect(NetworkEnumObject& object) {
  if (object.collected) return;
  object.collected = true;
  std::unique_lock<std::mutex> lock(object.listing->mutex);
  bool done = object.listing->changed.wait_until(lock, object.deadline, [&] { return object.listing->done; });
  object.items = object.listing->entries;
  if (done) object.error = object.listing->error;
  lock.unlock();
  // The whole network lists the named computers even where no browse service answers.
  if (!object.appended.empty()) object.error = NO_ERROR;
  if (!object.items.empty()) object.error = NO_ERROR;
  object.items.insert(object.items.end(), object.appended.begin(), object.appended.end());
}

size_t TextSize(const std::wstring& text) { return (text.size() + 1) * sizeof(WCHAR); }

size_t EntrySize(const NetworkEntry& entry) {
  return sizeof(NETRESOURCEW) + TextSize(entry.remoteName) + TextSize(entry.comment) + sizeof(kProvider);
}

}  // namespace
}  // namespace platform

DWORD WNetOpenEnumW(DWORD scope, DWORD type, DWORD usage, LPNETRESOURCEW container, HANDLE* handle) {
  using namespace platform;
  auto fail = [](DWORD code) {
    SetLastError(code);
    return code;
  };
  if (!handle) return fail(ERROR_INVALID_PARAMETER);
  *handle = nullptr;
  if (scope != RESOURCE_GLOBALNET || (type != RESOURCETYPE_ANY && type != RESOURCETYPE_DISK) ||
      (usage != 0 && usage != RESOURCEUSAGE_CONTAINER))
    return fail(ERROR_INVALID_PARAMETER);
  ContainerKind kind = ContainerKind::Network;
  std::string name;
  if (container && container->lpRemoteName && container->lpRemoteName[0]) {
    std::wstring remote = container->lpRemoteName;
    if (remote.size() > 2 && remote.compare(0, 2, L"\\\\") == 0) {
      kind = ContainerKind::Computer;
      remote = remote.substr(2);
      if (!remote.empty() && remote.back() == L'\\') remote.pop_back();
    } else {
      kind = ContainerKind::Workgroup;
    }
    name = Narrow(remote);
    if (!IsPlainName(name)) return fail(ERROR_BAD_NET_NAME);
  }
  auto object = std::make_shared<NetworkEnumObject>();
  object->listing = std::make_shared<Listing>();
  object->deadline = std::chrono::steady_clock::now() + kListingTime;
  if (kind == ContainerKind::Network) object->appended = SettingComputers();
  HANDLE inserted = InsertHandle(object);
  if (!inserted) return GetLastError();
  try {
    std::thread(RunListing, object->listing, kind, name, object->deadline).detach();
  } catch (const std::system_error&) {
    RemoveHandle(inserted, {HandleKind::NetworkEnum});
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  *handle = inserted;
  return NO_ERROR;
}

DWORD WNetEnumResourceW(HANDLE handle, LPDWORD count, LPVOID buffer, LPDWORD bufferSize) {
  using namespace platform;
  auto fail = [](DWORD code) {
    SetLastError(code);
    return code;
  };
  auto object = LookupHandleAs<NetworkEnumObject>(handle, HandleKind::NetworkEnum);
  if (!object) return GetLastError();
  if (!count || !bufferSize || (!buffer && *bufferSize)) return fail(ERROR_INVALID_PARAMETER);
  Collect(*object);
  if (object->error != NO_ERROR) {
    DWORD error = object->error;
    object->error = NO_ERROR;
    object->next = object->items.size();
    return fail(error);
  }
  if (object->next >= object->items.size()) {
    *count = 0;
    return fail(ERROR_NO_MORE_ITEMS);
  }
  // The structures from the front, their texts from the back of the buffer.
  // The usable size is rounded down so that every structure and text stays aligned.
  size_t usable = *bufferSize & ~(alignof(NETRESOURCEW) - 1);
  auto* structures = static_cast<NETRESOURCEW*>(buffer);
  char* textEnd = static_cast<char*>(buffer) + usable;
  size_t used = 0;
  DWORD filled = 0;
  while (object->next < object->items.size() && filled < *count) {
    const NetworkEntry& entry = object->items[object->next];
    size_t size = EntrySize(entry);
    if (used + size > usable) break;
    used += size;
    auto place = [&](const wchar_t* text, size_t length) {
      textEnd -= (length + 1) * sizeof(WCHAR);
      std::memcpy(textEnd, text, (length + 1) * sizeof(WCHAR));
      return reinterpret_cast<LPWSTR>(textEnd);
    };
    NETRESOURCEW& out = structures[filled];
    out.dwScope = RESOURCE_GLOBALNET;
    out.dwType = entry.type;
    out.dwDisplayType = entry.displayType;
    out.dwUsage = entry.usage;
    out.lpLocalName = nullptr;
    out.lpRemoteName = place(entry.remoteName.c_str(), entry.remoteName.size());
    out.lpComment = place(entry.comment.c_str(), entry.comment.size());
    out.lpProvider = place(kProvider, std::wcslen(kProvider));
    ++filled;
    ++object->next;
  }
  if (filled == 0) {
    *bufferSize = static_cast<DWORD>(EntrySize(object->items[object->next]) + alignof(NETRESOURCEW));
    return fail(ERROR_MORE_DATA);
  }
  *count = filled;
  return NO_ERROR;
}

DWORD WNetCloseEnum(HANDLE handle) {
  using namespace platform;
  if (!RemoveHandle(handle, {HandleKind::NetworkEnum})) return GetLastError();
  return NO_ERROR;
}
