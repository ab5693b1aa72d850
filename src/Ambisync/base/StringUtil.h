// The library's text helpers. All text inside the sync engine is UTF-8 in narrow strings; these free
// functions carry the rules several components share: the escaping of text inside XML (the five XML
// entities plus a percent-hex escape "%XX;" for bytes that must not appear raw), its unescape, path
// splitters on backslashes, UTF-8 <-> wide conversions (with NFC normalisation where names go to the
// disk), number texts and a few small splitters.
//
// None of them throws for bad input; the malformed inputs they meet are logged through the library's
// log route and answered with a defined result. None depends on the process locale.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace tarvo {

// Escapes text for an XML text node or attribute: & < > " ' become their entities, bytes below 0x20
// other than tab, line feed and carriage return and the percent sign become "%X;" (upper-case hex, no
// leading zeros), UTF-8 characters and every other byte stay. A sequence of a well-formed bit pattern
// that is no character (an overlong form, a surrogate, a value above U+10FFFF, 5 or 6 bytes) becomes
// U+FFFD, so the result is valid UTF-8. From the first byte that starts no such sequence (a bad lead or
// continuation byte, logged), every byte is escaped singly and bytes above 0x7F take the "%X;" form too.
std::string XmlEscape(const std::string& text);
// As XmlEscape, but tab, line feed and carriage return become %9; %A; %D; as well.
std::string XmlEscapeWhitespace(const std::string& text);
// Decodes "%X;" escapes (one byte each) and the five XML entities (case-sensitive). A "%" not followed
// by hex digits and ";" stays as it is. An escape above 255 is an error: it is logged and the whole
// input comes back unchanged.
std::string XmlUnescape(const std::string& text);
// Decodes only the "%X;" escapes, as XmlUnescape does; entities stay (for text an XML parser has
// already decoded once).
std::string PercentUnescape(const std::string& text);

// The length (1 to 6) of the UTF-8 sequence at pos as its lead byte gives it, checking that the
// following bytes are continuation bytes; -1 (logged) for an invalid lead byte, a bad continuation
// byte or a sequence cut off by end; 0 for a null pointer or pos at or past end. Only bit patterns are
// checked (overlong forms pass).
int Utf8SequenceLength(const char* pos, const char* end);

// The part of a path before its last backslash; empty without a backslash or when it is the first
// character.
std::string GetParentPath(const std::string& path);
// The part of a path after its last backslash; the whole path when it has none.
std::string GetFileName(const std::string& path);
// The path itself when it already holds the base folder's text anywhere (a plain substring search),
// else the base folder, one backslash and the path ("C:\P" and ".cache" give "C:\P\.cache").
std::string MakeAbsolutePath(const std::string& base, const std::string& path);

// UTF-8 to wide text, up to the first NUL; invalid sequences become U+FFFD. The caller's last error is
// kept.
std::wstring Utf8ToWide(const std::string& text);
// Wide text (NUL-terminated) to UTF-8; an empty text gives an empty result. The caller's last error is
// kept, also when the conversion fails (which gives an empty result).
std::string WideToUtf8(const wchar_t* text);
// UTF-8 up to the first NUL, normalised to Unicode form C, as wide text. In text that is not valid
// UTF-8 each bad sequence becomes U+FFFD (as in Utf8ToWide) and the rest is normalised all the same.
std::wstring Utf8ToWideNfc(const std::string& text);

// The signed decimal number at the start of the text (leading white space skipped, optional sign);
// 0 when no digit can be read. Values beyond the 64-bit range give the nearest limit.
int64_t ParseInt64(const std::string& text);

// Splits text at every byte that is one of separators and appends the pieces (empty ones included) to
// list; a text without separator is appended whole. Returns the list's size afterwards.
uint32_t SplitAtAny(const std::string& text, const std::string& separators, std::list<std::string>& list);
// The same pieces appended to a vector; returns the vector's size afterwards.
int32_t SplitAtAnyIntoVector(const std::string& text, const std::string& separators,
                             std::vector<std::string>& vector);
// Splits at the first occurrence of separator: false (outputs untouched) when there is none.
bool SplitOnce(const std::string& text, char separator, std::string& before, std::string& after);
// Splits the text [begin, end) at every comma and appends the pieces, empty ones included, except an
// empty last piece (so "a,b," gives a and b, an empty text nothing).
void SplitList(const char* begin, const char* end, std::list<std::string>& list);

std::string IntToString(int32_t value);
std::string LongToString(int32_t value);
std::wstring IntToWideString(int32_t value);
// "123 B" below 1024 (and for negative counts), else "%.1f KB", "MB" or "GB" of the count in units of
// 2^10, 2^20, 2^30 bytes ("1048575" gives "1024.0 KB"). The decimal point is always ".".
std::string SizeToString(int64_t count);

// Removes white space (space, tab, line feed, vertical tab, form feed, carriage return) from both ends.
std::string& Trim(std::string& text);
// The djb2 hash over the bytes taken as signed values (5381 for an empty text).
uint32_t HashString(const std::string& text);
// Removes one final backslash from a text longer than one byte.
void RemoveTrailingBackslash(std::string& text);
// Replaces each "<name>" whose name is in values by its value; unknown names, a "<" without a ">"
// after it, and the inserted values themselves stay as they are.
std::string ExpandPlaceholders(const std::string& text, const std::map<std::string, std::string>& values);

// Two lower-case hex digits per byte.
std::string HexEncode(const std::string& bytes);
// Each pair of characters read as one hex number (either case) and appended as a byte; a final single
// character is read alone. A character that is not a hex digit counts as 0.
std::string HexDecode(const std::string& text);

// The four characters of a four-character code, most significant byte first, none skipped.
std::string TypeCodeText(uint32_t code);
// A dot and the code's characters in lower case, up to the first NUL or space ("TXT " gives ".txt").
void ExtensionFromTypeCode(uint32_t code, std::string& out);
// Ends the NUL-terminated text at its last line feed (which becomes NUL); returns the text.
char* CutAtLastNewline(char* text);

}  // namespace tarvo
