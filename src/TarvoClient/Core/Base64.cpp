#include "Base64.h"

#include <array>

#include "StringUtil.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte in the alphabet; -1 outside it.
constexpr std::array<int, 256> MakeReverse() {
  std::array<int, 256> table{};
  for (int& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<int, 256> kReverse = MakeReverse();

// Only the low 8 bits of a table value take part, so a byte outside the alphabet counts as 255.
unsigned Value(unsigned char ch) { return static_cast<unsigned>(kReverse[ch]) & 0xFF; }

// The three bytes a group of four values stands for; with every value below 64 the usual decoding, and
// for a character outside the alphabet the bytes the rule gives (the masks keep 8 bits each).
inline char Byte0(unsigned d0, unsigned d1) { return static_cast<char>(((d0 * 4) & 0xFF) | ((d1 / 16) % 4)); }
inline char Byte1(unsigned d1, unsigned d2) { return static_cast<char>(((d1 * 16) & 0xFF) | ((d2 / 4) % 16)); }
inline char Byte2(unsigned d2, unsigned d3) { return static_cast<char>(((d2 * 64) & 0xFF) | d3); }

}  // namespace

std::string Base64Encode(const std::string& bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  std::string out((n + 2) / 3 * 4, '\0');
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    unsigned group = (static_cast<unsigned>(in[i]) << 16) | (static_cast<unsigned>(in[i + 1]) << 8) | in[i + 2];
    o[0] = kAlphabet[(group >> 18) & 63];
    o[1] = kAlphabet[(group >> 12) & 63];
    o[2] = kAlphabet[(group >> 6) & 63];
    o[3] = kAlphabet[group & 63];
  }
  const size_t rest = n - i;
  if (rest > 0) {
    unsigned group = static_cast<unsigned>(in[i]) << 16;
    if (rest == 2) group |= static_cast<unsigned>(in[i + 1]) << 8;
    o[0] = kAlphabet[(group >> 18) & 63];
    o[1] = kAlphabet[(group >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    o[3] = '=';
  }
  return out;
}

std::string Base64Decode(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::string out((n + 3) / 4 * 3, '\0');
  char* o = out.data();
  size_t i = 0;
  // Whole groups that no "=" closes give three bytes each.
  for (; i + 4 <= n && s[i + 2] != '=' && s[i + 3] != '='; i += 4, o += 3) {
    unsigned d0 = Value(s[i]), d1 = Value(s[i + 1]), d2 = Value(s[i + 2]), d3 = Value(s[i + 3]);
    o[0] = Byte0(d0, d1);
    o[1] = Byte1(d1, d2);
    o[2] = Byte2(d2, d3);
  }
  // Then at most one group: the last, shorter one, or one an "=" closes, which ends the decoding. A
  // missing second character counts as one outside the alphabet (255), as the terminator would.
  if (i < n) {
    unsigned d0 = Value(s[i]);
    unsigned d1 = i + 1 < n ? Value(s[i + 1]) : 0xFF;
    *o++ = Byte0(d0, d1);
    if (i + 2 < n && s[i + 2] != '=') {
      unsigned d2 = Value(s[i + 2]);
      *o++ = Byte1(d1, d2);
      if (i + 3 < n && s[i + 3] != '=') *o++ = Byte2(d2, Value(s[i + 3]));
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::wstring Base64EncodeUtf8(const std::wstring& text) { return _S2W(Base64Encode(_W2S(text))); }

std::wstring Base64DecodeUtf8(const std::wstring& text) { return _S2W(Base64Decode(_W2S(text))); }
