/*
 * Feeds bytes to a CryptoAPI hash object and keeps the resulting digest for output as text. The
 * provider lives as long as the object, while the hash handle lives from Reset to Final; a zero
 * handle turns Update and Final into no-ops.
 */
#include "SHA1.h"

#include <cstdio>
#include <cstring>

#include "win_error.h"

CSHA1::CSHA1() {
  std::memset(m_digest, 0, sizeof m_digest);
  if (!CryptAcquireContextW(&m_provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) m_provider = 0;
  Reset();
}

CSHA1::~CSHA1() {
  // The hash belongs to the provider, so it goes first.
  DestroyHash();
  if (m_provider != 0) CryptReleaseContext(m_provider, 0);
  // The digest of a password hash is as secret as its input.
  volatile unsigned char* digest = m_digest;
  // Writing through a volatile pointer keeps the compiler from dropping these stores to a dying
  // object.
  for (size_t i = 0; i < sizeof m_digest; ++i) digest[i] = 0;
}

void CSHA1::DestroyHash() {
  if (m_hash != 0) CryptDestroyHash(m_hash);
  m_hash = 0;
}

void CSHA1::Reset() {
  // Keeps the thread's last error as the caller had it.
  DWORD saved = GetLastError();
  DestroyHash();
  if (m_provider == 0 || !CryptCreateHash(m_provider, CALG_SHA1, 0, 0, &m_hash)) m_hash = 0;
  SetLastError(saved);
}

void CSHA1::Update(const unsigned char* data, size_t length) {
  if (m_hash == 0) return;
  // The platform call counts in 32 bits.
  constexpr size_t kMaxPiece = 1u << 30;
  while (length > 0) {
    DWORD piece = static_cast<DWORD>(length < kMaxPiece ? length : kMaxPiece);
    CryptHashData(m_hash, data, piece, 0);
    data += piece;
    length -= piece;
  }
}

void CSHA1::Final() {
  if (m_hash == 0) return;
  DWORD size = sizeof m_digest;
  if (!CryptGetHashParam(m_hash, HP_HASHVAL, m_digest, &size, 0)) std::memset(m_digest, 0, sizeof m_digest);
  // A second Final finds no hash and leaves the digest alone.
  DestroyHash();
}

void CSHA1::ReportHash(std::string& out, int reportType, bool separated) const {
  const char* first;
  const char* rest;
  if (reportType == 0) {
    first = "%02x";
    rest = separated ? " %02x" : "%02x";
  } else if (reportType == 1) {
    first = "%u";
    rest = separated ? " %u" : "%u";
  } else {
    out = "Error: Unknown report type!";
    return;
  }
  // The longest piece, " 255", needs five characters with its terminator.
  char buffer[8];
  for (int i = 0; i < 20; ++i) {
    std::snprintf(buffer, sizeof buffer, i == 0 ? first : rest, static_cast<unsigned>(m_digest[i]));
    out += buffer;
  }
}

std::string Sha1Hex(const std::string& text) {
  CSHA1 sha;
  sha.Update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  sha.Final();
  std::string hex;
  sha.ReportHash(hex, 0, false);
  return hex;
}
