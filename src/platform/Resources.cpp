// Resource tables compiled into modules, found by the module's file.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "ModulesInternal.h"
#include "PathsInternal.h"
#include "StringsInternal.h"
#include "win_error.h"
#include "win_module.h"
#include "win_path.h"
#include "win_resource.h"
#include "win_string.h"

namespace platform {
namespace {

struct ModuleTable {
  std::vector<const ResourceEntry*> entries;
  std::map<const void*, std::vector<const ResourceEntry*>> byAnchor;  // for unregistering
};

std::mutex& ResourceTableLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Tables by the real path of the module's file.
std::map<std::string, ModuleTable>& Tables() {
  static auto* tables = new std::map<std::string, ModuleTable>;
  return *tables;
}

std::map<std::pair<std::string, UINT>, std::wstring>& StringOverrides() {
  static auto* overrides = new std::map<std::pair<std::string, UINT>, std::wstring>;
  return *overrides;
}
std::map<std::pair<std::string, UINT>, bool>& RemovedStrings() {
  static auto* removed = new std::map<std::pair<std::string, UINT>, bool>;
  return *removed;
}

// Tables are keyed by the module's POSIX file name as it was loaded. Registration runs during static
// initialisation, so it touches nothing but dladdr; a handle is matched by comparing Windows forms
// (as GetModuleFileNameW gives them), so no path needs to lie on a mapped drive.
std::string Key(const std::string& posix) { return posix; }

// The file of the module that holds the address: the executable when the address lies in the same
// object as this layer (the layer is linked into the executable only).
std::string ModuleFileOf(const void* anchor) {
  Dl_info info{};
  Dl_info self{};
  if (!dladdr(anchor, &info) || !info.dli_fname) return Key(ExecutablePath());
  if (dladdr(reinterpret_cast<const void*>(&RegisterResources), &self) && self.dli_fbase == info.dli_fbase)
    return Key(ExecutablePath());
  return Key(info.dli_fname);
}

std::string ModuleFileOf(HMODULE module) {
  if (module == nullptr) return Key(ExecutablePath());
  std::wstring name(32768, L'\0');
  DWORD n = 0;
  {
    ScopedLastError keep;
    n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
  }
  if (n == 0) return std::string();
  name.resize(n);
  std::lock_guard<std::mutex> guard(ResourceTableLock());
  for (const auto& [file, table] : Tables()) {
    if (ToWindowsPath(file) == name) return file;
  }
  std::string exe = ExecutablePath();
  if (ToWindowsPath(exe) == name) return exe;  // string overrides of a module without a table
  return WideToUtf8(name.data(), name.size());
}

bool SameText(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::towupper(static_cast<wint_t>(*a)) != std::towupper(static_cast<wint_t>(*b))) return false;
  }
  return *a == *b;
}

bool ResourceMatches(WORD id, const wchar_t* text, LPCWSTR wanted) {
  if (IS_INTRESOURCE(wanted)) return text == nullptr && id == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(wanted));
  return text != nullptr && SameText(text, wanted);
}

const ResourceEntry* Find(const std::string& file, LPCWSTR name, LPCWSTR type, DWORD& error) {
  std::lock_guard<std::mutex> guard(ResourceTableLock());
  error = ERROR_RESOURCE_TYPE_NOT_FOUND;
  auto it = Tables().find(file);
  if (it == Tables().end()) return nullptr;
  // The newest registration of a name wins: a table registered later (a test's) stands in for an
  // earlier one of the same module.
  for (auto entry = it->second.entries.rbegin(); entry != it->second.entries.rend(); ++entry) {
    const ResourceEntry* e = *entry;
    if (!ResourceMatches(e->typeId, e->typeName, type)) continue;
    error = ERROR_RESOURCE_NAME_NOT_FOUND;
    if (ResourceMatches(e->nameId, e->nameName, name)) return e;
  }
  return nullptr;
}

}  // namespace

void RegisterResources(const void* anchor, const ResourceEntry* entries, size_t count) {
  std::string file = ModuleFileOf(anchor);
  std::lock_guard<std::mutex> guard(ResourceTableLock());
  ModuleTable& table = Tables()[file];
  for (size_t i = 0; i < count; ++i) {
    table.entries.push_back(&entries[i]);
    table.byAnchor[anchor].push_back(&entries[i]);
  }
}

void UnregisterResources(const void* anchor) {
  std::string file = ModuleFileOf(anchor);
  std::lock_guard<std::mutex> guard(ResourceTableLock());
  auto it = Tables().find(file);
  if (it == Tables().end()) return;
  ModuleTable& table = it->second;
  for (const ResourceEntry* e : table.byAnchor[anchor]) {
    for (auto at = table.entries.begin(); at != table.entries.end(); ++at) {
      if (*at == e) {
        table.entries.erase(at);
        break;
      }
    }
  }
  table.byAnchor.erase(anchor);
  if (table.entries.empty()) Tables().erase(it);
}

namespace test {
void SetStringResource(HMODULE module, UINT id, const wchar_t* text) {
  std::string file = ModuleFileOf(module);
  std::lock_guard<std::mutex> guard(ResourceTableLock());
  if (text) {
    StringOverrides()[{file, id}] = text;
    RemovedStrings().erase({file, id});
  } else {
    StringOverrides().erase({file, id});
    RemovedStrings()[{file, id}] = true;
  }
}
void ClearStringResources() {
  std::lock_guard<std::mutex> guard(ResourceTableLock());
  StringOverrides().clear();
  RemovedStrings().clear();
}
}  // namespace test

}  // namespace platform

using namespace platform;

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (name == nullptr || type == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD error = 0;
  const ResourceEntry* e = Find(ModuleFileOf(module), name, type, error);
  if (!e) {
    SetLastError(error);
    return nullptr;
  }
  return const_cast<ResourceEntry*>(e);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (resource == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return const_cast<void*>(static_cast<const ResourceEntry*>(resource)->data);
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (resource == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<const ResourceEntry*>(resource)->size;
}

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size) {
  if (buffer == nullptr || size < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string file = ModuleFileOf(module);
  const wchar_t* text = nullptr;
  size_t length = 0;
  {
    std::lock_guard<std::mutex> guard(ResourceTableLock());
    auto over = StringOverrides().find({file, id});
    if (over != StringOverrides().end()) {
      text = over->second.c_str();
      length = over->second.size();
    } else if (RemovedStrings().count({file, id})) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return 0;
    }
  }
  if (!text) {
    DWORD error = 0;
    const ResourceEntry* e = Find(file, MAKEINTRESOURCEW(id), RT_STRING, error);
    if (!e) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return 0;
    }
    text = static_cast<const wchar_t*>(e->data);
    length = e->size / sizeof(wchar_t);
  }
  if (size == 0) {
    // The caller gets the read-only text itself (not terminated, as on Windows).
    *reinterpret_cast<const wchar_t**>(buffer) = text;
    return static_cast<int>(length);
  }
  size_t n = length < static_cast<size_t>(size - 1) ? length : static_cast<size_t>(size - 1);
  std::wmemcpy(buffer, text, n);
  buffer[n] = L'\0';
  return static_cast<int>(n);
}
