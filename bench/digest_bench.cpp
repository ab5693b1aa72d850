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
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The reference: one EVP context made once, initialised, updated (in pieces of chunk bytes) and
// finalised per digest.
void EvpDigest(benchmark::State& state, const char* name, size_t bytes, size_t chunk) {
  auto data = Bytes(bytes);
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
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
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void Sha1Digest(benchmark::State& state, size_t bytes, size_t chunk) {
  auto data = Bytes(bytes);
  for (auto _ : state) {
    CSHA1 sha;
    for (size_t at = 0; at < data.size(); at += chunk) sha.Update(data.data() + at, chunk);
    sha.Final();
    benchmark::DoNotOptimize(sha.Digest());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

size_t Arg(benchmark::State& state) { return static_cast<size_t>(state.range(0)); }

void BM_EvpMD5(benchmark::State& state) { EvpDigest(state, "MD5", Arg(state), Arg(state)); }
void BM_SHA1(benchmark::State& state) { Sha1Digest(state, Arg(state), Arg(state)); }
void BM_EvpSHA1(benchmark::State& state) { EvpDigest(state, "SHA1", Arg(state), Arg(state)); }
// A 16 MiB file hashed in chunks through one object: the cost of each Update call.
void BM_SHA1Chunked(benchmark::State& state) { Sha1Digest(state, 16 << 20, Arg(state)); }
void BM_EvpSHA1Chunked(benchmark::State& state) { EvpDigest(state, "SHA1", 16 << 20, Arg(state)); }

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
