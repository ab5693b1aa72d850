// Texts that UTF-8 conversions get wrong most easily, each with the result the layer's conversion has
// always given: a malformed sequence becomes one U+FFFD for its longest invalid prefix, a surrogate pair
// given as two wide units is joined, a lone surrogate or a unit above U+10FFFF becomes U+FFFD. The
// runs of 7 to 17 ASCII characters put the interesting part on both sides of the block sizes that fast
// paths work in.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace tarvo::test {

// Wide text from code points (wchar_t is 32 bits here).
inline std::wstring Units(std::initializer_list<char32_t> units) {
  std::wstring text;
  for (char32_t u : units) text += static_cast<wchar_t>(u);
  return text;
}

struct Utf8Case {
  std::string bytes;
  std::wstring wide;
  bool bad;  // holds malformed input (refused by the strict flag)
};

struct WideCase {
  std::wstring wide;
  std::string bytes;
  bool bad;
};

inline std::vector<Utf8Case> AwkwardUtf8() {
  using namespace std::string_literals;
  const std::string a7(7, 'a'), a15(15, 'a'), a16(16, 'a'), a17(17, 'a');
  const std::wstring w7(7, L'a'), w15(15, L'a'), w16(16, L'a'), w17(17, L'a');
  const wchar_t R = 0xFFFD;
  return {
      {"abc", L"abc", false},
      {"\xC3\x28", Units({R, '('}), true},
      {"\xC3", Units({R}), true},
      {"\xE2\x82", Units({R}), true},
      {"\xE2\x82\x28", Units({R, '('}), true},
      {"\xC0\xAF", Units({R, R}), true},                  // overlong lead
      {"\xE0\x80\xAF", Units({R, R, R}), true},           // overlong three-byte form
      {"\xED\xA0\x80", Units({R, R, R}), true},           // an encoded surrogate
      {"\xF4\x90\x80\x80", Units({R, R, R, R}), true},    // above U+10FFFF
      {"\xF5\x80", Units({R, R}), true},
      {"\xF0\x9F\x98\x80", Units({0x1F600}), false},
      {"\xF0\x9F\x98", Units({R}), true},
      {"\xF0\x9F\x98" "A", Units({R, 'A'}), true},
      {"\xFF\xFE", Units({R, R}), true},
      {"\x80", Units({R}), true},
      {"\xE1\x80\xE1\x80\x80", Units({R, 0x1000}), true},
      {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       Units({0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF}), false},
      {"\xEF\xBF\xBD", Units({R}), false},                // U+FFFD itself is valid
      {"a\0b"s, Units({'a', 0, 'b'}), false},             // a NUL inside a known length is a character
      {a7 + "\x80" + a7, w7 + R + w7, true},
      {a15 + "\xC3\xA4", w15 + L"\u00e4", false},         // a sequence across the 16-byte block
      {a16 + "\xC3\xA4", w16 + L"\u00e4", false},
      {a17 + "\xE2\x82\xAC" + a17, w17 + L"\u20ac" + w17, false},
      {a16 + "\x80", w16 + R, true},
      {a16 + a16 + "\xC3", w16 + w16 + R, true},          // truncated at the very end
      {a15 + "\xF0\x9F\x98\x80" + a16, w15 + Units({0x1F600}) + w16, false},
  };
}

inline std::vector<WideCase> AwkwardWide() {
  const std::wstring w7(7, L'a'), w8(8, L'a'), w9(9, L'a');
  const std::string a7(7, 'a'), a8(8, 'a'), a9(9, 'a');
  const std::string R = "\xEF\xBF\xBD";
  return {
      {L"abc", "abc", false},
      {Units({0xE4}), "\xC3\xA4", false},
      {Units({0x20AC}), "\xE2\x82\xAC", false},
      {Units({0x7F, 0x80, 0x7FF, 0x800, 0xFFFE, 0xFFFF}), "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBE\xEF\xBF\xBF",
       false},
      {Units({0x10000, 0x10FFFF}), "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", false},
      {Units({0x110000}), R, true},
      {Units({0xD800}), R, true},
      {Units({0xDC00}), R, true},
      {Units({'x', 0xD800}), "x" + R, true},               // a high surrogate at the end
      {Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80", false}, // a pair given as two units
      {Units({0xDE00, 0xD83D}), R + R, true},              // the pair the wrong way round
      {Units({0xD83D, 0xD83D, 0xDE00}), R + "\xF0\x9F\x98\x80", true},
      {Units({0xFFFFFFFF}), R, true},                      // a negative wchar_t
      {Units({'a', 0, 'b'}), std::string("a\0b", 3), false},
      {w7 + Units({0xE4}) + w9, a7 + "\xC3\xA4" + a9, false},
      {w8 + Units({0x80}), a8 + "\xC2\x80", false},
      {w8 + Units({0xFFFFFFFF}) + w8, a8 + R + a8, true},
      {w9 + Units({0xD83D, 0xDE00}) + w8 + w8, a9 + "\xF0\x9F\x98\x80" + a8 + a8, false},
      {w8 + w8 + Units({0xDBFF}), a8 + a8 + R, true},
  };
}

}  // namespace tarvo::test
