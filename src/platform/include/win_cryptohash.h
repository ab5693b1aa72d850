// Stands in for the CryptoAPI hash calls of wincrypt.h: a verify-context provider and SHA-1 and SHA-256 hashes over
// OpenSSL's digests. Unlike Windows, provider and hash handles are the objects' own addresses (as
// cheap to use as a pointer), so a released or destroyed handle must not be passed again.
#pragma once

#include "win_types.h"

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTHASH;
typedef ULONG_PTR HCRYPTKEY;
typedef unsigned int ALG_ID;

constexpr DWORD PROV_RSA_FULL = 1;
constexpr DWORD PROV_RSA_AES = 24;
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
constexpr ALG_ID CALG_SHA1 = 0x00008004;
constexpr ALG_ID CALG_SHA_256 = 0x0000800C;
constexpr DWORD HP_HASHVAL = 0x0002;

// The last-error values of the calls below (Windows gives them as HRESULTs).
constexpr DWORD NTE_BAD_UID = 0x80090001;
constexpr DWORD NTE_BAD_HASH = 0x80090002;
constexpr DWORD NTE_BAD_ALGID = 0x80090008;
constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
constexpr DWORD NTE_BAD_HASH_STATE = 0x8009000B;

// A provider for hashing only: no key container (container null), no provider name, PROV_RSA_FULL or
// PROV_RSA_AES, flags 0 or CRYPT_VERIFYCONTEXT. Failure: FALSE with ERROR_INVALID_PARAMETER (null
// output), NTE_BAD_TYPE or NTE_BAD_FLAGS (anything else asked for).
BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD providerType,
                          DWORD flags);
// Releases a provider; its hashes stay usable until destroyed. NTE_BAD_UID for a null handle, NTE_BAD_FLAGS
// for flags other than 0.
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
// A new SHA-1 or SHA-256 hash (no key, flags 0). NTE_BAD_UID, NTE_BAD_ALGID, NTE_BAD_FLAGS, ERROR_INVALID_PARAMETER.
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
// Adds the bytes (flags 0). Once the value was read the hash is finished: NTE_BAD_HASH_STATE.
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
// HP_HASHVAL: the digest (20 bytes for SHA-1, 32 for SHA-256). A null data pointer asks for the size in *length; a short
// buffer fails with ERROR_MORE_DATA and the size in *length. The first read finishes the hash; later reads
// give the same value. Other parameters: NTE_BAD_TYPE.
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags);
// Frees the hash and wipes what it held. NTE_BAD_HASH for a null handle.
BOOL CryptDestroyHash(HCRYPTHASH hash);
