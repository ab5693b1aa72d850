// Stands in for the Windows code-page conversions (MultiByteToWideChar, WideCharToMultiByte); wide text is
// UTF-32 here, CP_ACP and CP_OEMCP mean UTF-8, invalid input becomes U+FFFD and the last error is kept.
#pragma once

#include <string>

#include "win_types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// As on Windows: a length of -1 converts the terminated text including its terminator; an output
// size of 0 asks for the size needed. Returns the units written (or needed), 0 on failure with
// ERROR_INVALID_PARAMETER (bad code page or arguments), ERROR_INSUFFICIENT_BUFFER or, with
// MB_ERR_INVALID_CHARS, ERROR_NO_UNICODE_TRANSLATION.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, LPBOOL usedDefault);

// Compares two texts code point by code point; with ignoreCase both sides are upper-cased by the
// layer's simple mapping first (the same in every locale), as the file system compares names. A
// length of -1 takes the terminated text. Returns CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN;
// 0 with ERROR_INVALID_PARAMETER for a null text or a length below -1.
constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;
int CompareStringOrdinal(LPCWSTR string1, int count1, LPCWSTR string2, int count2, BOOL ignoreCase);

UINT GetACP();
UINT GetOEMCP();
