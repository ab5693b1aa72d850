#include <gtest/gtest.h>

#include "Core/Base64.h"

namespace {

TEST(Base64, EncodesGroupsWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(Base64Encode(bytes), text) << text;
}

TEST(Base64, DecodesAndStopsAtPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"QUJD", "ABC"}, {"QUI=", "AB"}, {"QQ==", "A"},   {"QQ", "A"},
      {"QU=D", "A"},   {"QQ==QUJD", "A"}, {"Zm9vYmFy", "foobar"}, {"", ""},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(Base64Decode(text), bytes) << text;
}

TEST(Base64, ShortLastGroupStaysInsideTheText) {
  // One character of a group: its partner counts as outside the alphabet (255), never read past the text.
  EXPECT_EQ(Base64Decode(std::string("Q")), std::string(1, static_cast<char>(0x43)));
  // Three characters: two bytes, the missing fourth is not read.
  EXPECT_EQ(Base64Decode(std::string("QUI")), "AB");
  // A character outside the alphabet gives a wrong byte, not an error.
  EXPECT_EQ(Base64Decode("QU I").size(), 3u);
}

// Text outside the alphabet decodes by the rule, not as an error: each such character counts as 255,
// of which a first or second place keeps 6 bits, a third 4 and a fourth all 8.
TEST(Base64, BadInputGivesTheBytesOfTheRule) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"Q U", "\x43\xF5"},
      {"=QUJ", "\xFD\x05\x09"},
      {"QUJD\n", "ABC\xFF"},
      {"QQ=", "A"},
      {"QQ=x", "A"},
      {"QUI=QUJD", "AB"},
      {"====", "\xFF"},
      {"QUJ\x80", "AB\xFF"},
      {"QQ\0\0"s, "A\x0F\xFF"},
      {"-_", "\xFF"},
      {"QUJDQUJDQUJDQU=D", "ABCABCABCA"},
      {"QUJDQUJDQUJDQUJDQ", "ABCABCABCABC\x43"},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(Base64Decode(text), bytes) << testing::PrintToString(text);
}

TEST(Base64, Utf8FormsOfWideText) {
  EXPECT_EQ(Base64EncodeUtf8(L"\u00e4"), L"w6Q=");
  EXPECT_EQ(Base64DecodeUtf8(L"w6Q="), L"\u00e4");
  // The decoded text ends at the first NUL byte.
  EXPECT_EQ(Base64DecodeUtf8(L"QQBC"), L"A");
}

}  // namespace
