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
unsigned Value(char ch) { return static_cast<unsigned>(kReverse[static_cast<unsigned char>(ch)]) & 0xFF; }

}  // namespace

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned group = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned group = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  const size_t n = text.size();
  // Every character is read only where it lies inside the text; a missing second character counts as
  // a byte outside the alphabet (255), as the terminator would.
  for (size_t i = 0; i < n; i += 4) {
    unsigned d0 = Value(text[i]);
    unsigned d1 = i + 1 < n ? Value(text[i + 1]) : 0xFF;
    out += static_cast<char>(((d0 * 4) & 0xFF) | ((d1 / 16) % 4));
    if (i + 2 >= n) break;
    if (text[i + 2] == '=') break;
    unsigned d2 = Value(text[i + 2]);
    out += static_cast<char>(((d1 * 16) & 0xFF) | ((d2 / 4) % 16));
    if (i + 3 >= n) break;
    if (text[i + 3] == '=') break;
    unsigned d3 = Value(text[i + 3]);
    out += static_cast<char>(((d2 * 64) & 0xFF) | d3);
  }
  return out;
}

std::wstring Base64EncodeUtf8(const std::wstring& text) { return _S2W(Base64Encode(_W2S(text))); }

std::wstring Base64DecodeUtf8(const std::wstring& text) { return _S2W(Base64Decode(_W2S(text))); }
