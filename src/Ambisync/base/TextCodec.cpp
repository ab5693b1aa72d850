#include "base/TextCodec.h"

#include <algorithm>
#include <istream>
#include <limits>
#include <ostream>
#include <type_traits>

namespace tarvo {

namespace {

// Strings arrive in pieces of at most this many bytes, so a false length allocates no more than the
// input holds plus one piece.
constexpr size_t kPiece = 64 * 1024;

// Reads the decimal number as the encoder writes it: digits, a "-" first only for a signed type; no
// white space, no "+", nothing beyond the type's range (an unsigned field refuses "-1" rather than
// reading it as its largest value).
template <typename T>
void ReadStreamNumber(std::istream& in, T& value, const char* typeName) {
  using Traits = std::istream::traits_type;
  const auto failed = [&] {
    return CTextDecodingException(std::string("text decoder: extracting ") + typeName + " failed");
  };
  const bool negative = std::is_signed_v<T> && in.peek() == '-';
  if (negative) in.get();
  const uint64_t limit = negative ? static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1
                                  : static_cast<uint64_t>(std::numeric_limits<T>::max());
  uint64_t magnitude = 0;
  bool digits = false, outOfRange = false;
  for (int c = in.peek(); c != Traits::eof() && c >= '0' && c <= '9'; c = in.peek()) {
    in.get();
    digits = true;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (outOfRange || magnitude > (limit - digit) / 10)
      outOfRange = true;
    else
      magnitude = magnitude * 10 + digit;
  }
  if (!digits || outOfRange) throw failed();
  // The separator is consumed whatever it is.
  if (in.get() == Traits::eof()) {
    throw CTextDecodingException(std::string("text decoder: no separator after ") + typeName);
  }
  // Negation in the unsigned type: the most negative value has no positive counterpart in T.
  using Unsigned = std::make_unsigned_t<T>;
  const auto bits = static_cast<Unsigned>(magnitude);
  value = static_cast<T>(negative ? static_cast<Unsigned>(Unsigned{0} - bits) : bits);
}

}  // namespace

CTextEncoder& CTextEncoder::operator<<(const std::string& text) {
  *this << static_cast<uint32_t>(text.size());
  m_Out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return *this;
}

CTextEncoder& CTextEncoder::operator<<(uint32_t value) {
  m_Out << value << ':';
  return *this;
}

CTextEncoder& CTextEncoder::operator<<(int64_t value) {
  m_Out << value << ':';
  return *this;
}

CTextEncoder& CTextEncoder::operator<<(int32_t value) {
  m_Out << value << ':';
  return *this;
}

CTextEncoder& CTextEncoder::operator<<(const std::vector<int32_t>& values) {
  *this << static_cast<uint32_t>(values.size());
  for (int32_t value : values) *this << value;
  return *this;
}

CTextDecoder& CTextDecoder::operator>>(std::string& text) {
  uint32_t length = 0;
  ReadStreamNumber(m_In, length, "string length (unsigned 32-bit)");
  m_Buffer.clear();
  while (m_Buffer.size() < length) {
    const size_t start = m_Buffer.size();
    const size_t piece = std::min(kPiece, static_cast<size_t>(length) - start);
    m_Buffer.resize(start + piece);
    m_In.read(&m_Buffer[start], static_cast<std::streamsize>(piece));
    if (static_cast<size_t>(m_In.gcount()) != piece) {
      throw CTextDecodingException("text decoder: extracting string failed: " + std::to_string(length) +
                                   " bytes declared, " + std::to_string(start + m_In.gcount()) + " present");
    }
  }
  text = m_Buffer;
  return *this;
}

CTextDecoder& CTextDecoder::operator>>(uint32_t& value) {
  ReadStreamNumber(m_In, value, "unsigned 32-bit");
  return *this;
}

CTextDecoder& CTextDecoder::operator>>(int64_t& value) {
  ReadStreamNumber(m_In, value, "signed 64-bit");
  return *this;
}

CTextDecoder& CTextDecoder::operator>>(int32_t& value) {
  ReadStreamNumber(m_In, value, "enumeration value");
  return *this;
}

CTextDecoder& CTextDecoder::operator>>(std::vector<int32_t>& values) {
  const uint32_t count = ReadSize(values);
  for (uint32_t i = 0; i < count; ++i) {
    int32_t value = 0;
    *this >> value;
    if (i < values.size()) {
      values[i] = value;
    } else {
      values.push_back(value);
    }
  }
  return *this;
}

}  // namespace tarvo
