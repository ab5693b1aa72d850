// Text conversions between wide text and narrow (UTF-8) text, splitting at separator characters and
// number texts. Wide text is std::wstring; the conversions never fail and keep the thread's last error.
#pragma once

#include <list>
#include <string>

#include "win_types.h"

// The narrow form of len wide units (-1: up to the terminator, which is not part of the result) in the
// code page. A null pointer or a length below -1 reports a failed check and gives an empty string.
std::string WideToMultiByte(const wchar_t* pStr, int len, UINT codePage);

// The wide form of len narrow bytes (-1: up to the terminator) in the code page; as above.
std::wstring MultiByteToWString(const char* pStr, int len, UINT codePage);

// UTF-8 form of a wide string up to its first NUL; invalid input becomes U+FFFD.
std::string _W2S(const std::wstring& text);

// Wide form of a UTF-8 string up to its first NUL; invalid input becomes U+FFFD.
std::wstring _S2W(const std::string& text);

// Appends to the list the pieces of the text between the separator characters (any one of
// separators ends a piece; empty pieces are kept) and returns the list's size afterwards.
size_t SplitString(const std::wstring& text, const std::wstring& separators, std::list<std::wstring>& pieces);
size_t SplitString(const std::string& text, const std::string& separators, std::list<std::string>& pieces);

// Fixed notation with exactly five decimals (1.5 gives "1.50000"), independent of the locale.
std::wstring DoubleToWString(double value);
