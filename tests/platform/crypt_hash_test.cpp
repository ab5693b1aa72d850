/*
 * Checks hashing through the CryptoAPI calls: SHA-1 and SHA-256 values against known digests, and
 * the error codes of refused calls. The fixture opens a provider for each test and releases it
 * afterwards; hashes are created on that provider, fed with data, read and destroyed before it
 * goes. Reading the value finishes a hash, so data has to be added before the first read. Digests
 * are compared as lower-case hex text, which makes a mismatch readable.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "wincrypt.h"

namespace {

// Writes the high half of each byte first, so 0x84 becomes "84".
std::string Hex(const BYTE* bytes, DWORD n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (DWORD i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

class CryptHash : public ::testing::Test {
 protected:
  void SetUp() override {
    // CRYPT_VERIFYCONTEXT asks for a provider without a stored key container, which is enough for
    // hashing.
    ASSERT_TRUE(CryptAcquireContextW(&m_provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  }
  void TearDown() override { EXPECT_TRUE(CryptReleaseContext(m_provider, 0)); }
  HCRYPTPROV m_provider = 0;
};

TEST_F(CryptHash, Sha1OfPiecesAndTheWindowsWayOfReadingTheValue) {
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(m_provider, CALG_SHA1, 0, 0, &hash));
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // An arbitrary mark: finding 77 again below shows that the successful calls did not touch the
  // last error.
  SetLastError(77);
  // The 56 bytes go in as 5, 0 and 51, so the digest is right only if the state carries over
  // between calls. The empty piece may have a null pointer.
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()), 5, 0));
  ASSERT_TRUE(CryptHashData(hash, nullptr, 0, 0));
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()) + 5, static_cast<DWORD>(text.size() - 5), 0));

  DWORD size = 0;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0));
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(GetLastError(), 77u) << "calls that succeed keep the last error";
  BYTE value[32];
  // One byte short of the 20 needed: the call fails but still reports the required size, and the
  // hash can be read afterwards.
  size = 19;
  EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 20u);
  // The size goes in as the room in the buffer and comes back as the bytes written, which Hex then
  // uses.
  size = sizeof value;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
  EXPECT_EQ(Hex(value, size), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");

  // The value was read: the hash is finished, and reads give the same value.
  EXPECT_FALSE(CryptHashData(hash, value, 1, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
  EXPECT_EQ(Hex(value, size), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_TRUE(CryptDestroyHash(hash));

  // Read without adding data, so the value must be the digest of empty input.
  ASSERT_TRUE(CryptCreateHash(m_provider, CALG_SHA1, 0, 0, &hash));
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
  EXPECT_EQ(Hex(value, size), "da39a3ee5e6b4b0d3255bfef95601890afd80709") << "the hash of nothing";
  EXPECT_TRUE(CryptDestroyHash(hash));
}

// SHA-256 is read the same way: 32 bytes, with the size asked for first.
TEST_F(CryptHash, Sha256OfTheStandardTexts) {
  for (const auto& [text, expected] : {std::pair<std::string, std::string>{
           "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
       {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}}) {
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(m_provider, CALG_SHA_256, 0, 0, &hash));
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), 0));
    DWORD size = 0;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0));
    EXPECT_EQ(size, 32u);
    BYTE value[32];
    // The size still holds the 32 from the query above, exactly the room in the buffer.
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
    EXPECT_EQ(Hex(value, size), expected) << text;
    EXPECT_TRUE(CryptDestroyHash(hash));
  }
}

TEST_F(CryptHash, RefusedArgumentsAndHandles) {
  HCRYPTHASH hash = 0;
  HCRYPTPROV other = 0;
  BYTE byte = 0;
  DWORD size = 1;
  // A local copy that the lambdas can capture by reference like the other variables.
  const HCRYPTPROV provider = m_provider;
  // Each row breaks one call and names the last error it must leave; a row is known by its index
  // in a failure message.
  struct Refusal {
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {[&] { return CryptAcquireContextW(nullptr, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT); },
       ERROR_INVALID_PARAMETER},
      {[&] { return CryptAcquireContextW(&other, nullptr, nullptr, 12345, CRYPT_VERIFYCONTEXT); }, NTE_BAD_TYPE},
      {[&] { return CryptAcquireContextW(&other, L"keys", nullptr, PROV_RSA_FULL, 0); }, NTE_BAD_FLAGS},
      {[&] { return CryptCreateHash(0, CALG_SHA1, 0, 0, &hash); }, NTE_BAD_UID},
      {[&] { return CryptCreateHash(provider, 0x8003, 0, 0, &hash); }, NTE_BAD_ALGID},
      {[&] { return CryptCreateHash(provider, CALG_SHA1, 0, 1, &hash); }, NTE_BAD_FLAGS},
      {[&] { return CryptCreateHash(provider, CALG_SHA1, 0, 0, nullptr); }, ERROR_INVALID_PARAMETER},
      {[&] { return CryptHashData(0, &byte, 1, 0); }, NTE_BAD_HASH},
      {[&] { return CryptHashData(provider, &byte, 1, 0); }, NTE_BAD_HASH},  // a provider is not a hash
      {[&] { return CryptGetHashParam(0, HP_HASHVAL, &byte, &size, 0); }, NTE_BAD_HASH},
      {[&] { return CryptDestroyHash(0); }, NTE_BAD_HASH},
      {[&] { return CryptReleaseContext(0, 0); }, NTE_BAD_UID},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Cleared so that the code checked below comes from this row's call and not from the one
    // before.
    SetLastError(0);
    EXPECT_FALSE(cases[i].call()) << i;
    EXPECT_EQ(GetLastError(), cases[i].error) << i;
  }
}

}  // namespace
