// MD5 and SHA-1 beside OpenSSL's EVP digests over the same buffers: a short text (a password hash),
// a 64 KiB block (the resumable digest's read size) and 16 MiB (a large file's pass).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "Core/MD5.h"
#include "Core/SHA1.h"

namespace {

std::vector<unsigned char> Bytes(size_t n) {
  std::vector<unsigned char> data(n);
  uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245 + 12345;
    b = static_cast<unsigned char>(x >> 16);
  }
  return data;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_MD5(benchmark::State& state) {
  auto data = Bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, data.data(), static_cast<unsigned int>(data.size()));
    unsigned char digest[16];
    MD5Final(digest, &context);
    benchmark::DoNotOptimize(digest);
  }
  SetBytes(state);
}

// The reference: one EVP context made once, initialised, updated and finalised per digest.
void EvpDigest(benchmark::State& state, const EVP_MD* md) {
  auto data = Bytes(static_cast<size_t>(state.range(0)));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  SetBytes(state);
}

void BM_EvpMD5(benchmark::State& state) {
  EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EvpDigest(state, md);
  EVP_MD_free(md);
}

void BM_SHA1(benchmark::State& state) {
  auto data = Bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    CSHA1 sha;
    sha.Update(data.data(), data.size());
    sha.Final();
    benchmark::DoNotOptimize(sha.Digest());
  }
  SetBytes(state);
}

void BM_EvpSHA1(benchmark::State& state) {
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EvpDigest(state, md);
  EVP_MD_free(md);
}

// A file hashed in 64 KiB blocks through one object: the per-call cost of Update.
void BM_SHA1Chunked(benchmark::State& state) {
  auto data = Bytes(16 << 20);
  size_t chunk = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    CSHA1 sha;
    for (size_t at = 0; at < data.size(); at += chunk) sha.Update(data.data() + at, chunk);
    sha.Final();
    benchmark::DoNotOptimize(sha.Digest());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (16 << 20));
}

void BM_EvpSHA1Chunked(benchmark::State& state) {
  auto data = Bytes(16 << 20);
  size_t chunk = static_cast<size_t>(state.range(0));
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestInit_ex(ctx, md, nullptr);
    for (size_t at = 0; at < data.size(); at += chunk) EVP_DigestUpdate(ctx, data.data() + at, chunk);
    EVP_DigestFinal_ex(ctx, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (16 << 20));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : {20, 65536, 16 << 20}) b->Arg(n);
}

BENCHMARK(BM_MD5)->Apply(Sizes);
BENCHMARK(BM_EvpMD5)->Apply(Sizes);
BENCHMARK(BM_SHA1)->Apply(Sizes);
BENCHMARK(BM_EvpSHA1)->Apply(Sizes);
BENCHMARK(BM_SHA1Chunked)->Arg(64)->Arg(65536);
BENCHMARK(BM_EvpSHA1Chunked)->Arg(64)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
