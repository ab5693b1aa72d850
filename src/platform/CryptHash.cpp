// The CryptoAPI hashes over OpenSSL's EVP digests. A hash handle is the address of its object, so
// CryptHashData costs a check of the object and one digest update: a file hashed in small chunks pays
// nothing per chunk beyond the digest itself.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>

#include "ErrorsInternal.h"
#include "win_cryptohash.h"
#include "win_error.h"

namespace {

// Marks live objects of each kind, so a handle of the wrong kind or a stray value is refused.
constexpr uint32_t kProviderMagic = 0x50525631;  // "PRV1"
constexpr uint32_t kHashMagic = 0x48534831;      // "HSH1"

struct Provider {
  uint32_t magic = kProviderMagic;
};

struct Hash {
  uint32_t magic = kHashMagic;
  EVP_MD_CTX* context = nullptr;
  const EVP_MD* md = nullptr;
  bool finished = false;
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
};

// Fetched once: an implicit fetch on every EVP_DigestInit_ex would cost more than a short digest.
const EVP_MD* Sha1() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return md;
}
const EVP_MD* Sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

Provider* ProviderOf(HCRYPTPROV handle) {
  auto* p = reinterpret_cast<Provider*>(handle);
  return p != nullptr && p->magic == kProviderMagic ? p : nullptr;
}

Hash* HashOf(HCRYPTHASH handle) {
  auto* h = reinterpret_cast<Hash*>(handle);
  return h != nullptr && h->magic == kHashMagic ? h : nullptr;
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD providerType,
                          DWORD flags) {
  if (provider == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (providerType != PROV_RSA_FULL && providerType != PROV_RSA_AES) return platform::Fail(NTE_BAD_TYPE);
  if (container != nullptr || providerName != nullptr || (flags & ~CRYPT_VERIFYCONTEXT) != 0)
    return platform::Fail(NTE_BAD_FLAGS);
  *provider = reinterpret_cast<HCRYPTPROV>(new Provider);
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV handle, DWORD flags) {
  Provider* provider = ProviderOf(handle);
  if (provider == nullptr) return platform::Fail(NTE_BAD_UID);
  if (flags != 0) return platform::Fail(NTE_BAD_FLAGS);
  provider->magic = 0;
  delete provider;
  return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* out) {
  if (ProviderOf(provider) == nullptr) return platform::Fail(NTE_BAD_UID);
  if (out == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (algorithm != CALG_SHA1 && algorithm != CALG_SHA_256) return platform::Fail(NTE_BAD_ALGID);
  if (key != 0 || flags != 0) return platform::Fail(NTE_BAD_FLAGS);
  auto* hash = new Hash;
  hash->md = algorithm == CALG_SHA1 ? Sha1() : Sha256();
  hash->context = EVP_MD_CTX_new();
  if (hash->context == nullptr || hash->md == nullptr || EVP_DigestInit_ex(hash->context, hash->md, nullptr) != 1) {
    EVP_MD_CTX_free(hash->context);
    delete hash;
    return platform::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  *out = reinterpret_cast<HCRYPTHASH>(hash);
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH handle, const BYTE* data, DWORD length, DWORD flags) {
  Hash* hash = HashOf(handle);
  if (hash == nullptr) return platform::Fail(NTE_BAD_HASH);
  if (flags != 0) return platform::Fail(NTE_BAD_FLAGS);
  if (hash->finished) return platform::Fail(NTE_BAD_HASH_STATE);
  if (length == 0) return TRUE;
  if (data == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (EVP_DigestUpdate(hash->context, data, length) != 1) return platform::Fail(ERROR_NOT_ENOUGH_MEMORY);
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH handle, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
  Hash* hash = HashOf(handle);
  if (hash == nullptr) return platform::Fail(NTE_BAD_HASH);
  if (param != HP_HASHVAL) return platform::Fail(NTE_BAD_TYPE);
  if (length == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return platform::Fail(NTE_BAD_FLAGS);
  const DWORD size = static_cast<DWORD>(EVP_MD_get_size(hash->md));
  if (data == nullptr) {
    *length = size;
    return TRUE;
  }
  if (*length < size) {
    *length = size;
    return platform::Fail(ERROR_MORE_DATA);
  }
  if (!hash->finished) {
    if (EVP_DigestFinal_ex(hash->context, hash->value, &hash->size) != 1) return platform::Fail(ERROR_NOT_ENOUGH_MEMORY);
    hash->finished = true;
  }
  for (DWORD i = 0; i < size; ++i) data[i] = hash->value[i];
  *length = size;
  return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH handle) {
  Hash* hash = HashOf(handle);
  if (hash == nullptr) return platform::Fail(NTE_BAD_HASH);
  // Freeing the context wipes the digest's state; the value is wiped here.
  EVP_MD_CTX_free(hash->context);
  OPENSSL_cleanse(hash->value, sizeof hash->value);
  hash->magic = 0;
  delete hash;
  return TRUE;
}
