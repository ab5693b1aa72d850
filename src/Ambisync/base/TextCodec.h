// A length-prefixed text form of values: numbers as decimal digits followed by one separator ":",
// strings as their byte length (a number) followed by exactly those bytes, sequences as their count
// followed by the elements. No header, terminator or white space; the lengths alone delimit the fields.
//
//   std::ostringstream out;  CTextEncoder(out) << int64_t{7} << std::string("a:b");  // "7:3:a:b"
//   std::istringstream in(out.str());  CTextDecoder(in) >> id >> text;
//
// Every read failure (no number, a number out of the type's range, input that ends early) throws
// CTextDecodingException naming what was being read; what the stream consumed stays consumed. A
// declared string length or element count is never allocated up front: the bytes and elements grow as
// the input delivers them, so a length the input cannot back fails on the missing bytes, not on memory.
// The streams are borrowed; an encoder or decoder belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo {

class CTextDecodingException : public std::runtime_error {
 public:
  explicit CTextDecodingException(const std::string& message) : std::runtime_error(message) {}
};

class CTextEncoder {
 public:
  explicit CTextEncoder(std::ostream& out) : m_Out(out) {}

  CTextEncoder& operator<<(const std::string& text);
  CTextEncoder& operator<<(uint32_t value);
  CTextEncoder& operator<<(int64_t value);
  // Enumeration values (permission levels, denial kinds, action codes).
  CTextEncoder& operator<<(int32_t value);
  // The count, then each value.
  CTextEncoder& operator<<(const std::vector<int32_t>& values);

 private:
  std::ostream& m_Out;
};

class CTextDecoder {
 public:
  explicit CTextDecoder(std::istream& in) : m_In(in) {}

  CTextDecoder& operator>>(std::string& text);
  CTextDecoder& operator>>(uint32_t& value);
  CTextDecoder& operator>>(int64_t& value);
  CTextDecoder& operator>>(int32_t& value);
  // ReadSize, then one number per element.
  CTextDecoder& operator>>(std::vector<int32_t>& values);

  // Reads a count and removes the elements beyond it; the caller reads the elements into the first
  // positions, appending those the sequence lacks, so nothing is allocated for elements not read.
  template <typename T>
  uint32_t ReadSize(std::vector<T>& sequence) {
    uint32_t count = 0;
    *this >> count;
    if (sequence.size() > count) sequence.resize(count);
    return count;
  }

 private:
  std::istream& m_In;
  std::string m_Buffer;  // reused by every string read
};

}  // namespace tarvo
