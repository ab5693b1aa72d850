// Stands in for the Windows national-language support (winnls.h) the system uses: the user's locale
// name comes from LC_ALL, LC_MESSAGES or LANG ("de_CH.UTF-8" is "de-CH"); none naming one gives "en-US".
#pragma once

#include "win_types.h"

constexpr int LOCALE_NAME_MAX_LENGTH = 85;

// Writes the user's default locale name: the first of LC_ALL, LC_MESSAGES and LANG that is set and not
// empty, without its ".codeset" and "@modifier", "_" written as "-"; "en-US" when that is "C", "POSIX",
// empty or not shorter than LOCALE_NAME_MAX_LENGTH. Returns the characters written with the terminator;
// 0 with 122 when the buffer is too small, 87 for a null buffer or a negative size.
int GetUserDefaultLocaleName(LPWSTR localeName, int cchLocaleName);
