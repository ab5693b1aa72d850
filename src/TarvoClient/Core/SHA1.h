// SHA-1 (FIPS 180-1) for the login and web-API password hashes, computed by the platform's CryptoAPI
// hash.
//
//   CSHA1 sha;  sha.Update(bytes, n);  sha.Final();  std::string hex;  sha.ReportHash(hex, 0, false);
//
// Final keeps the 20-byte digest and wipes the rest of the state; a new hash needs Reset (input given
// between Final and Reset is ignored). Should the platform fail to give a hash, the digest stays all
// zero.
#pragma once

#include <cstdint>
#include <string>

#include "win_cryptohash.h"

class CSHA1 {
 public:
  CSHA1();
  // Destroys the hash, so no input stays in memory.
  ~CSHA1();
  CSHA1(const CSHA1&) = delete;
  CSHA1& operator=(const CSHA1&) = delete;

  // The initial state again.
  void Reset();
  void Update(const unsigned char* data, size_t length);
  void Final();
  // Appends the digest as text: type 0 hexadecimal ("%02x"), type 1 decimal ("%u"), with a blank
  // before every byte but the first when separated. Any other type replaces the text with
  // "Error: Unknown report type!".
  void ReportHash(std::string& out, int reportType, bool separated) const;
  const unsigned char* Digest() const { return m_digest; }

 private:
  void DestroyHash();

  HCRYPTPROV m_provider = 0;
  HCRYPTHASH m_hash = 0;  // 0 after Final, until Reset
  unsigned char m_digest[20];
};

// The SHA-1 of the text's bytes as 40 lower-case hexadecimal digits.
std::string Sha1Hex(const std::string& text);
