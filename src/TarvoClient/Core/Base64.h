// Base64 (the standard alphabet of RFC 4648, "=" padding, no line breaks) of byte strings and of the
// UTF-8 form of wide text. Decoding never fails: characters outside the alphabet (white space too) give
// wrong bytes, not an error; an "=" in the third or fourth place of a group ends the decoding, and a
// text without its closing "=" decodes as the complete one ("QQ" gives "A").
#pragma once

#include <string>

std::string Base64Encode(const std::string& bytes);
std::string Base64Decode(const std::string& text);
// Base64 of the text's UTF-8 form, as wide text.
std::wstring Base64EncodeUtf8(const std::wstring& text);
// The decoded bytes read as UTF-8, up to the first NUL byte.
std::wstring Base64DecodeUtf8(const std::wstring& text);
