// Stands in for the version library (winver.h): a file's version resource is found by its
// "VS_VERSION_INFO" block (the UTF-16LE record tree that a Windows module carries), searched for in the
// file's bytes, so it is read without loading the file. VerQueryValueW answers "\", "\VarFileInfo\..."
// and "\StringFileInfo\<language><code page>\<name>"; a text value comes back as wide text (32-bit
// characters here), made in the part of the caller's block that GetFileVersionInfoSizeW reserved for it.
#pragma once

#include <string>

#include "win_resource.h"
#include "win_types.h"

// The size of the block GetFileVersionInfoW fills; 0 with 2/3 for a missing file, 1813 when the file
// holds no version resource. handle is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle);
// Fills the block (size from GetFileVersionInfoSizeW); FALSE with the last error as above, or 122 when
// size is too small.
BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD size, LPVOID data);
// The value named by subBlock: its address in the block and its length (characters for texts, bytes
// otherwise). FALSE when there is no such value.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);

namespace platform {
namespace test {
// The bytes of a version resource ("VS_VERSION_INFO") with the fixed file information, one string
// table for the language and code page holding "FileVersion" = fileVersion, and the translation entry:
// what a test writes into a fake module to give it a version.
std::string VersionResourceBytes(const std::wstring& fileVersion, WORD language = 0x0409, WORD codePage = 0x04b0);
}  // namespace test
}  // namespace platform
