// Stands in for the shell link object (IShellLinkW with its IPersistFile): a shortcut is a Desktop Entry
// written at exactly the path given to Save (a ".lnk" name is kept, so existence checks by that name
// work). A program target gives "Type=Application" with Exec (the program and the arguments split by
// CommandLineToArgvW's rules, each quoted as Desktop Entries quote); a folder target gives "Type=Link"
// with a file URL. The Windows forms travel beside them in X-Windows-Path, X-Windows-Arguments,
// X-Windows-Icon (path, comma, index) and X-Windows-ShowCmd, which Load reads back.
//
//   IShellLinkW* link = nullptr;
//   if (SUCCEEDED(CreateShellLink(&link))) {
//     link->SetPath(L"C:\\Program Files\\Tarvo\\Harrowmere.exe");
//     link->SetArguments(L"-uri open");
//     IPersistFile* file = nullptr;
//     if (SUCCEEDED(link->QueryPersistFile(&file))) { file->Save(L"C:\\Users\\u\\Desktop\\Tarvo.lnk", TRUE); file->Release(); }
//     link->Release();
//   }
//
// Save writes the whole entry beside its place and renames it over the name (a link at the name is
// replaced, never followed); the file is the user's, readable by others as desktop files are. A missing
// folder gives HRESULT_FROM_WIN32(3), a refused write HRESULT_FROM_WIN32(5).
#pragma once

#include <string>

#include "win_types.h"
#include "win_directory.h"

typedef struct HWND__* HWND;

constexpr DWORD SLR_NO_UI = 0x0001;
constexpr DWORD SLR_UPDATE = 0x0004;

#ifndef HRESULT_FROM_WIN32
#define HRESULT_FROM_WIN32(x) \
  (static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x) : static_cast<HRESULT>(((x) & 0x0000FFFF) | 0x80070000))
#endif

class IPersistFile {
 public:
  // Writes the shortcut to the file (remember: the object's own name becomes it).
  virtual HRESULT Save(LPCWSTR fileName, BOOL remember) = 0;
  // Reads a shortcut: one the layer wrote, another program's Desktop Entry of Type=Link (its file URL
  // is the path) or a symbolic link (its final target is the path): S_OK; HRESULT_FROM_WIN32(2) when
  // missing; E_FAIL for a file that is no Desktop Entry.
  virtual HRESULT Load(LPCWSTR fileName, DWORD mode) = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IPersistFile() = default;
};

class IShellLinkW {
 public:
  virtual HRESULT SetPath(LPCWSTR file) = 0;
  virtual HRESULT SetArguments(LPCWSTR arguments) = 0;
  virtual HRESULT SetDescription(LPCWSTR name) = 0;
  virtual HRESULT SetIconLocation(LPCWSTR iconPath, int icon) = 0;
  virtual HRESULT SetShowCmd(int showCmd) = 0;
  // S_OK when the target exists; HRESULT_FROM_WIN32(2) otherwise. Never shows anything.
  virtual HRESULT Resolve(HWND window, DWORD flags) = 0;
  // The texts as set (or loaded); a buffer too short is cut, E_INVALIDARG for a null buffer.
  virtual HRESULT GetPath(LPWSTR file, int size) = 0;
  virtual HRESULT GetArguments(LPWSTR arguments, int size) = 0;
  virtual HRESULT GetDescription(LPWSTR name, int size) = 0;
  virtual HRESULT GetIconLocation(LPWSTR iconPath, int size, int* icon) = 0;
  // The object's IPersistFile (QueryInterface): the caller releases both.
  virtual HRESULT QueryPersistFile(IPersistFile** file) = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IShellLinkW() = default;
};

// CoCreateInstance of the ShellLink class (in-process server, IShellLinkW): S_OK with a new object;
// E_POINTER for a null out pointer.
HRESULT CreateShellLink(IShellLinkW** link);
