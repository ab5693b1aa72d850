#include "base/TextCodec.h"

#include <algorithm>
#include <istream>
#include <ostream>

namespace tarvo {

namespace {

// Strings arrive in pieces of at most this many bytes, so a false length allocates no more than the
// input holds plus one piece.
constexpr size_t kPiece = 64 * 1024;

template <typename T>
void ReadNumber(std::istream& in, T& value, const char* typeName) {
  T read{};
  if (!(in >> read)) throw CTextDecodingException(std::string("text decoder: extracting ") + typeName + " failed");
  // The separator is consumed whatever it is.
  if (in.get() == std::istream::traits_type::eof()) {
    throw CTextDecodingException(std::string("text decoder: no separator after ") + typeName);
  }
  value = read;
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
  ReadNumber(m_In, length, "string length (unsigned 32-bit)");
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
  ReadNumber(m_In, value, "unsigned 32-bit");
  return *this;
}

CTextDecoder& CTextDecoder::operator>>(int64_t& value) {
  ReadNumber(m_In, value, "signed 64-bit");
  return *this;
}

CTextDecoder& CTextDecoder::operator>>(int32_t& value) {
  ReadNumber(m_In, value, "enumeration value");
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
