// Stands in for Windows resources: each module's resources are a table compiled into it (declared with
// the TARVO_RESOURCE_* macros below, registered when the module is loaded) instead of a PE resource
// section. FindResourceW/LoadResource/LockResource/SizeofResource and LoadStringW read the table of the
// module given by handle (null: the executable). A module's table is readable only while it is loaded.
#pragma once

#include <string>

#include "win_module.h"
#include "win_types.h"

typedef HANDLE HRSRC;
typedef HANDLE HGLOBAL;

// An integer resource name or type in place of a text.
#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)(WORD)(i))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)

#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)

constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// Type and name are integer resources (MAKEINTRESOURCEW) or texts compared without regard to case.
// Missing: null with 1813 (no resource of the type) or 1814.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Copies string resource id (at most size - 1 characters, terminated) and returns its length; 0 when it
// is missing (1814). With size 0 the buffer receives a pointer to the read-only text instead.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size);

namespace platform {

// One row of a module's resource table: type and name each either a number or a text.
struct ResourceEntry {
  WORD typeId;              // 0 when typeName is used
  const wchar_t* typeName;  // null when typeId is used
  WORD nameId;
  const wchar_t* nameName;
  const void* data;  // strings: the text's characters, without terminator
  DWORD size;        // bytes
};

// Adds the entries to the table of the module that holds anchor (an address inside that module); the
// entries must live as long as the module. A later entry of a type and name the table holds already
// is the one found (until it is unregistered). Called by the registration objects of the macros below.
void RegisterResources(const void* anchor, const ResourceEntry* entries, size_t count);
// Forgets the table of the module that holds anchor (when the module is unloaded).
void UnregisterResources(const void* anchor);

// Registers the entries of one translation unit while its module is loaded.
class ResourceTableRegistration {
 public:
  ResourceTableRegistration(const ResourceEntry* entries, size_t count) { RegisterResources(this, entries, count); }
  ~ResourceTableRegistration() { UnregisterResources(this); }
  ResourceTableRegistration(const ResourceTableRegistration&) = delete;
  ResourceTableRegistration& operator=(const ResourceTableRegistration&) = delete;
};

namespace test {
// Replaces string resource id of the module for this process (null text: the string is missing), or
// with clear set drops every replacement. Replacements win over the compiled table.
void SetStringResource(HMODULE module, UINT id, const wchar_t* text);
void ClearStringResources();
}  // namespace test

}  // namespace platform

// A string of the module's string table: TARVO_RESOURCE_STRING(2, L"tarvo.brand")
#define TARVO_RESOURCE_STRING(id, text) \
  ::platform::ResourceEntry { 6, nullptr, static_cast<WORD>(id), nullptr, text, static_cast<DWORD>(sizeof(text) - sizeof(wchar_t)) }
// A block of bytes of a numbered type: TARVO_RESOURCE_DATA(2, 101, bytes, sizeof bytes)
#define TARVO_RESOURCE_DATA(type, id, bytes, size) \
  ::platform::ResourceEntry { static_cast<WORD>(type), nullptr, static_cast<WORD>(id), nullptr, bytes, static_cast<DWORD>(size) }
// A block of bytes of a named type: TARVO_RESOURCE_NAMED_TYPE(L"XML", 101, bytes, sizeof bytes)
#define TARVO_RESOURCE_NAMED_TYPE(type, id, bytes, size) \
  ::platform::ResourceEntry { 0, type, static_cast<WORD>(id), nullptr, bytes, static_cast<DWORD>(size) }
// The module's table: TARVO_RESOURCE_TABLE(TARVO_RESOURCE_STRING(2, L"?"), ...) at namespace scope,
// once per translation unit.
#define TARVO_RESOURCE_TABLE(...)                                                                    \
  namespace {                                                                                        \
  const ::platform::ResourceEntry kTarvoResourceEntries[] = {__VA_ARGS__};                           \
  ::platform::ResourceTableRegistration g_tarvoResourceTable(                                        \
      kTarvoResourceEntries, sizeof(kTarvoResourceEntries) / sizeof(kTarvoResourceEntries[0]));      \
  }
