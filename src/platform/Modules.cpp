/*
 * Gives Windows-style module calls on top of dlopen and dlsym. LoadLibraryW turns a name into a
 * ModuleObject behind a handle: either a built-in module, whose procedures sit in an in-process
 * table, or a shared library opened from disk. GetProcAddress and GetModuleFileNameW look that
 * object up again and answer from its fields, and FreeLibrary removes the handle. The table is
 * shared by all threads under one lock, and RegisterBuiltinProc adds to it, so a procedure must be
 * registered before it is asked for.
 */
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <cwchar>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

#include "HandlesInternal.h"
#include "ModulesInternal.h"
#include "ShellInternal.h"
#include "PathsInternal.h"
#include "StringsInternal.h"
#include "iphlpapi.h"
#include "win_error.h"
#include "win_handle.h"
#include "win_module.h"
#include "win_path.h"
#include "win_string.h"

namespace platform {
namespace {

class ModuleObject : public HandleObject {
 public:
  ~ModuleObject() override {
    // Pairs with the dlopen in LoadLibraryW. dlopen counts its opens, so two handles on one
    // library each give back their own count.
    if (library) dlclose(library);
  }
  HandleKind Kind() const override { return HandleKind::Module; }
  void* library = nullptr;  // null for a built-in module
  std::string builtin;      // lower-case name of a built-in module
  std::string posixPath;
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Guards the table of Builtins. Made on first use and never destroyed, so it works during static
// initialisation and exit alike. It is not recursive: IsBuiltin must not be called while holding
// it.
std::mutex& BuiltinLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Module name to procedures; callers hold BuiltinLock while they use the reference. Module keys
// are lower-case. A module with an empty list still loads, but its procedures are not found until
// registered.
std::map<std::string, std::map<std::string, FARPROC>>& Builtins() {
  static auto* table = new std::map<std::string, std::map<std::string, FARPROC>>{
      {"kernel32.dll",
       {{"RegisterApplicationRestart", reinterpret_cast<FARPROC>(&RegisterApplicationRestart)},
        {"UnregisterApplicationRestart", reinterpret_cast<FARPROC>(&UnregisterApplicationRestart)}}},
      {"shell32.dll", {}}, {"dbghelp.dll", {}}, {"psapi.dll", {}},
      {"iphlpapi.dll",
       {{"CancelIPChangeNotify", reinterpret_cast<FARPROC>(&CancelIPChangeNotify)},
        {"GetAdaptersInfo", reinterpret_cast<FARPROC>(&GetAdaptersInfo)},
        {"GetBestInterface", reinterpret_cast<FARPROC>(&GetBestInterface)},
        {"NotifyRouteChange", reinterpret_cast<FARPROC>(&NotifyRouteChange)}}}};
  return *table;
}

bool IsBuiltin(const std::string& lowerName) {
  std::lock_guard<std::mutex> guard(BuiltinLock());
  return Builtins().count(lowerName) != 0;
}

}  // namespace

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminator, so the length has to come from its result.
  return std::string(buf, static_cast<size_t>(n));
}

void RegisterBuiltinProc(const char* module, const char* proc, FARPROC address) {
  std::lock_guard<std::mutex> guard(BuiltinLock());
  // Only the module name ignores case; the procedure name is kept exactly. An unknown module is
  // created and becomes loadable, and a repeated procedure replaces the earlier address.
  Builtins()[Lower(module)][proc] = address;
}

}  // namespace platform

using namespace platform;

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (fileName == nullptr || *fileName == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::wstring name(fileName);
  bool hasFolder = name.find_first_of(L"\\/") != std::wstring::npos;
  auto module = std::make_shared<ModuleObject>();
  if (!hasFolder) {
    std::string lower = Lower(WideToUtf8(name.data(), name.size()));
    if (IsBuiltin(lower)) {
      module->builtin = lower;
      return InsertHandle(module);
    }
    // Relative names are looked up only in the executable's folder.
    std::string exe = ExecutablePath();
    // With the executable at /opt/app/tool, the last slash is at 8, so nine characters are kept
    // and x.so becomes /opt/app/x.so.
    module->posixPath = exe.substr(0, exe.find_last_of('/') + 1) + WideToUtf8(name.data(), name.size());
  } else if (!ToPosixPath(name, module->posixPath)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
  // keeps the library's symbols out of later lookups by other libraries.
  module->library = dlopen(module->posixPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module->library) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return InsertHandle(module);
}

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::wstring wide = Utf8ToWide(fileName, std::strlen(fileName));
  return LoadLibraryW(wide.c_str());
}

// The library is closed by ModuleObject's destructor, once the last reference to the object goes.
BOOL FreeLibrary(HMODULE module) { return RemoveHandle(module, {HandleKind::Module}) ? TRUE : FALSE; }

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  auto m = LookupHandleAs<ModuleObject>(module, HandleKind::Module);
  if (!m) return nullptr;
  // An ordinal is passed as a small integer in place of the name; modules here export by name only.
  if (reinterpret_cast<uintptr_t>(procName) <= 0xFFFF) {
    // A null name ends here too, before the string lookup or dlsym could read it.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (!m->builtin.empty()) {
    std::lock_guard<std::mutex> guard(BuiltinLock());
    auto& procs = Builtins()[m->builtin];
    auto it = procs.find(procName);
    if (it != procs.end()) return it->second;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // The executable's own handle has a null library, which glibc takes as RTLD_DEFAULT: the search
  // then covers the global symbols.
  void* address = dlsym(m->library, procName);
  if (!address) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(address);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  std::string posix;
  if (module == nullptr) {
    posix = ExecutablePath();
  } else {
    auto m = LookupHandleAs<ModuleObject>(module, HandleKind::Module);
    if (!m) return 0;
    posix = m->posixPath;
  }
  std::wstring win = ToWindowsPath(posix);
  if (size == 0 || fileName == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Equality counts as too small because the terminator needs a place: ten characters fit a size
  // of 11 and return 10, while a size of 10 gets nine characters and returns 10.
  if (win.size() >= size) {
    // As on Windows: the truncated text, terminated, its size and ERROR_INSUFFICIENT_BUFFER.
    std::wmemcpy(fileName, win.data(), size - 1);
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::wmemcpy(fileName, win.data(), win.size());
  fileName[win.size()] = 0;
  return static_cast<DWORD>(win.size());
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (moduleName == nullptr) {
    // The executable: a module object without a library of its own.
    static HMODULE self = [] {
      // Built once, so repeated calls return the same handle.
      auto m = std::make_shared<ModuleObject>();
      m->posixPath = ExecutablePath();
      return InsertHandle(m);
    }();
    return self;
  }
  // Named modules are not tracked as loaded here; callers load them with LoadLibraryW.
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}
