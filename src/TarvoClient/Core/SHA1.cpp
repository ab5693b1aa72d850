#include "SHA1.h"

#include <cstdio>
#include <cstring>

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// memset that the optimiser cannot drop: the state held password input.
void Wipe(void* p, size_t n) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
  while (n--) *bytes++ = 0;
}

}  // namespace

CSHA1::CSHA1() {
  std::memset(m_digest, 0, sizeof m_digest);
  Reset();
}

CSHA1::~CSHA1() {
  Reset();
  Wipe(m_digest, sizeof m_digest);
}

void CSHA1::Reset() {
  m_state[0] = 0x67452301;
  m_state[1] = 0xEFCDAB89;
  m_state[2] = 0x98BADCFE;
  m_state[3] = 0x10325476;
  m_state[4] = 0xC3D2E1F0;
  m_bitCount = 0;
  Wipe(m_block, sizeof m_block);
  Wipe(m_schedule, sizeof m_schedule);
}

void CSHA1::Transform(const unsigned char block[64]) {
  uint32_t* w = m_schedule;
  for (int i = 0; i < 16; ++i) {
    w[i] = (static_cast<uint32_t>(block[4 * i]) << 24) | (static_cast<uint32_t>(block[4 * i + 1]) << 16) |
           (static_cast<uint32_t>(block[4 * i + 2]) << 8) | static_cast<uint32_t>(block[4 * i + 3]);
  }
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3], e = m_state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f;
    uint32_t k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t next = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = next;
  }
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
  m_state[4] += e;
}

void CSHA1::Update(const unsigned char* data, size_t length) {
  size_t index = static_cast<size_t>((m_bitCount >> 3) & 63);
  m_bitCount += static_cast<uint64_t>(length) << 3;
  size_t i = 0;
  if (index + length >= 64) {
    i = 64 - index;
    std::memcpy(m_block + index, data, i);
    Transform(m_block);
    for (; i + 63 < length; i += 64) Transform(data + i);
    index = 0;
  }
  if (length > i) std::memcpy(m_block + index, data + i, length - i);
}

void CSHA1::Final() {
  unsigned char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(m_bitCount >> (56 - 8 * i));
  const unsigned char pad = 0x80;
  const unsigned char zero = 0;
  Update(&pad, 1);
  while ((m_bitCount >> 3) % 64 != 56) Update(&zero, 1);
  Update(length, 8);
  for (int i = 0; i < 20; ++i) m_digest[i] = static_cast<unsigned char>(m_state[i >> 2] >> (24 - 8 * (i & 3)));
  Wipe(m_block, sizeof m_block);
  Wipe(m_schedule, sizeof m_schedule);
  Wipe(m_state, sizeof m_state);
  m_bitCount = 0;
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
