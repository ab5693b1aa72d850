// Stands in for the data-protection API (dpapi.h/wincrypt.h): CryptProtectData/CryptUnprotectData over
// AES-256-GCM. The keys are random and kept in key files of the layer's state folder: one per user
// (users/<name>/dpapi.key, 0600) and one for the machine scope (machine/dpapi.key, 0600: root's, the
// service's account; a key file left readable by others is tightened when it is read). A blob carries
// "TDP1", its scope, the description, the nonce, the ciphertext and the tag; scope, description and the
// optional entropy are authenticated. Unlike Windows, an unprotect call opens only blobs of the scope it
// names (flags 0: the user's; CRYPTPROTECT_LOCAL_MACHINE: the machine's). A wrong entropy, a tampered
// blob or one made with another key fails with ERROR_INVALID_DATA (13). A damaged key file (not a file of
// 32 bytes, or a link, to nowhere too) is set aside as "dpapi.key.damaged-<seconds>-<pid>" (said on
// stderr) and a new key is made, so blobs of the old key give 13 and new ones can be made.
#pragma once

#include "win_types.h"

typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} CRYPT_INTEGER_BLOB, DATA_BLOB, *PDATA_BLOB;

typedef struct _CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;
  DWORD dwPromptFlags;
  void* hwndApp;
  LPCWSTR szPrompt;
} CRYPTPROTECT_PROMPTSTRUCT, *PCRYPTPROTECT_PROMPTSTRUCT;

constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;

// Encrypts the data in the user's scope, or the machine's with CRYPTPROTECT_LOCAL_MACHINE. The output
// blob is allocated for the caller, who releases pbData with LocalFree. Prompts are never shown.
BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* optionalEntropy, PVOID reserved,
                      CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);
// Decrypts a blob of the scope the flags name. The data (and, when asked, the description) are allocated
// for the caller and released with LocalFree. Failure: FALSE with ERROR_INVALID_DATA, or the error of a
// key file that cannot be read or made.
BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* optionalEntropy, PVOID reserved,
                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);
