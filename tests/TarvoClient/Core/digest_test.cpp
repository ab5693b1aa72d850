/*
 * Checks the MD5 and SHA-1 code against published digests, against the same data fed in different
 * pieces, and against the md5sum and sha1sum commands, which the last test needs on the machine.
 * Both hashes follow one order: start, any number of updates, final, and only then the text form.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "Core/MD5.h"
#include "Core/SHA1.h"
#include "Sandbox.h"

namespace {

// Hashes everything in one update, which makes it the reference for the test that splits its
// input. The size is narrowed to unsigned, so the text must stay below 4 GiB.
std::string Md5Hex(const std::string& bytes) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  return MD5DigestToHex(digest);
}

// The first word of a command's standard output.
std::string FirstWordOf(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  // A command that cannot be started or prints nothing gives an empty string, which matches no
  // digest, so the comparison fails instead of passing unnoticed.
  if (!pipe) return "";
  char buffer[256] = {};
  std::string out;
  if (fgets(buffer, sizeof buffer, pipe)) out = buffer;
  pclose(pipe);
  return out.substr(0, out.find(' '));
}

TEST(MD5, StandardVectors) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : cases) EXPECT_EQ(Md5Hex(text), digest) << text;
}

TEST(MD5, FinalWipesTheState) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  // A non-zero state here shows that the zeros found later come from MD5Final and not from a
  // context that was never filled.
  EXPECT_EQ(ctx.state[0], 0x67452301u);
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  MD5_CTX zero;
  std::memset(&zero, 0, sizeof zero);
  // The whole context is compared, not just the state words, so it needs MD5Init before it can be
  // used again. The digest survives because it lies in the caller's own array.
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
  const std::string hex = MD5DigestToHex(digest);
  EXPECT_EQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MD5, UpdatesInPiecesEqualOneUpdate) {
  std::string data(1000, '\0');
  // The byte pattern repeats only after 256 bytes, so neighbouring 64-byte blocks differ and a
  // lost or swapped block would change the digest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  // MD5 works on 64-byte blocks. The splits cover an empty first update, a block one byte short,
  // exactly full and one byte over, and a second update of a single byte.
  for (size_t split : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 999u}) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned>(split));
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(data.data()) + split,
              static_cast<unsigned>(data.size() - split));
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    EXPECT_EQ(MD5DigestToHex(digest), Md5Hex(data)) << split;
  }
}

TEST(MD5, OfStringUsesTheUtf8Form) {
  EXPECT_EQ(MD5OfString(L"abc"), L"900150983cd24fb0d6963f7d28e17f72");
  // This letter is hashed as its two UTF-8 bytes, C3 A4, not as the memory of a wchar_t.
  EXPECT_EQ(MD5OfString(L"\u00e4"), L"8419b71c87a225a2c70b50486fbee545");
  EXPECT_EQ(MD5OfString(L""), L"d41d8cd98f00b204e9800998ecf8427e");
}

TEST(CSHA1, StandardVectors) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const auto& [text, digest] : cases) EXPECT_EQ(Sha1Hex(text), digest) << text;

  CSHA1 million;
  std::string as(1000, 'a');
  // A piece of 1000 bytes is 15 blocks of 64 plus 40 bytes, so updates keep starting in the middle
  // of a block.
  for (int i = 0; i < 1000; ++i) million.Update(reinterpret_cast<const unsigned char*>(as.data()), as.size());
  million.Final();
  std::string hex;
  million.ReportHash(hex, 0, false);
  EXPECT_EQ(hex, "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(CSHA1, ReportForms) {
  CSHA1 sha;
  sha.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
  sha.Final();
  std::string text = "prefix:";
  // Type 0 writes hex and type 1 decimal, both added to the text already there; the last argument
  // puts spaces between the bytes.
  sha.ReportHash(text, 0, true);
  EXPECT_EQ(text, "prefix:a9 99 3e 36 47 06 81 6a ba 3e 25 71 78 50 c2 6c 9c d0 d8 9d");
  std::string decimal;
  sha.ReportHash(decimal, 1, true);
  // The first bytes a9 99 3e 36 are 169 153 62 54 in decimal; the twelve characters compared end
  // inside the 54.
  EXPECT_EQ(decimal.substr(0, 12), "169 153 62 5");
  std::string packed;
  sha.ReportHash(packed, 1, false);
  EXPECT_EQ(packed.substr(0, 9), "169153625");
  std::string error = "kept?";
  sha.ReportHash(error, 2, false);
  // An unknown type replaces the text instead of adding to it.
  EXPECT_EQ(error, "Error: Unknown report type!");
  // Reset starts a new hash.
  sha.Reset();
  // With no update after Reset this must be the digest of empty input, which fails if anything of
  // "abc" is left.
  sha.Final();
  std::string empty;
  sha.ReportHash(empty, 0, false);
  EXPECT_EQ(empty, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

class DigestFileTest : public tarvo::test::SandboxTest {};

TEST_F(DigestFileTest, TenMegabyteFileMatchesMd5sumAndSha1sum) {
  // The 17 extra bytes keep the size from being a multiple of 64, and the fixed seed below gives
  // the same data on every run.
  std::string data(10 * 1024 * 1024 + 17, '\0');
  std::mt19937 random(12345);
  for (char& c : data) c = static_cast<char>(random());
  WriteFileBytes("digest.bin", data);
  const std::string path = Posix("digest.bin");

  // Fed in uneven pieces, as a file is read.
  MD5_CTX ctx;
  MD5Init(&ctx);
  CSHA1 sha;
  for (size_t at = 0; at < data.size();) {
    // 32771 is 512 blocks plus 3 bytes, so each full piece shifts the block alignment by 3; the
    // minimum cuts the last piece to what remains.
    size_t n = std::min<size_t>(32768 + 3, data.size() - at);
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(data.data()) + at, static_cast<unsigned>(n));
    sha.Update(reinterpret_cast<const unsigned char*>(data.data()) + at, n);
    at += n;
  }
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  sha.Final();
  std::string sha1;
  sha.ReportHash(sha1, 0, false);

  // The command reads the file while the code hashed the memory, so a match also shows that the
  // file was written byte for byte. The quotes keep a path with spaces in one piece.
  EXPECT_EQ(MD5DigestToHex(digest), FirstWordOf("md5sum '" + path + "'"));
  EXPECT_EQ(sha1, FirstWordOf("sha1sum '" + path + "'"));
  EXPECT_EQ(Sha1Hex(data), sha1);
}

}  // namespace
