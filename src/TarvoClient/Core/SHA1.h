// SHA-1 (FIPS 180-1) for the login and web-API password hashes.
//
//   CSHA1 sha;  sha.Update(bytes, n);  sha.Final();  std::string hex;  sha.ReportHash(hex, 0, false);
//
// Final keeps the 20-byte digest and wipes the rest of the state; a new hash needs Reset.
#pragma once

#include <cstdint>
#include <string>

class CSHA1 {
 public:
  CSHA1();
  // Runs Reset, so no input stays in memory.
  ~CSHA1();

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
  void Transform(const unsigned char block[64]);

  uint32_t m_state[5];
  uint64_t m_bitCount;
  unsigned char m_block[64];
  unsigned char m_digest[20];
  uint32_t m_schedule[80];
};

// The SHA-1 of the text's bytes as 40 lower-case hexadecimal digits.
std::string Sha1Hex(const std::string& text);
