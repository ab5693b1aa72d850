// Stands in for the shell's light-weight path helpers (shlwapi.h): the wildcard matcher of listings and
// PathMatchSpecW; PathFileExistsW lives with the path functions, PathGetArgsW with the command lines.
// The sync library's filter patterns (src/Ambisync/FilterPattern.h) follow the same rules with a matcher
// of their own on purpose: the library matches its UTF-8 names with code of its own.
#pragma once

#include "windows.h"

// The pattern may be a ";"-separated list (leading blanks of each skipped): TRUE when any matches.
BOOL PathMatchSpecW(LPCWSTR file, LPCWSTR spec);
BOOL PathMatchSpecA(LPCSTR file, LPCSTR spec);

// The arguments of a command line: the text after the first blank outside quotes, or the terminating
// null when there is none. The result points into the given text; a null text gives null.
LPWSTR PathGetArgsW(LPCWSTR path);
