// gzip compression (RFC 1952, zlib's deflate with a gzip wrapper) of chunk data and attached files, and
// the sample test that decides whether compressing is worth it. Nothing here inflates: the server does.
// Buffers are compressed at zlib's default level, files at level 1, both with the filtered strategy,
// in pieces of 16,384 bytes, so no whole file is held in memory. Safe on any thread; no state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CByteBuffer;

class CCompressionHelper {
 public:
  // Compresses the input's bytes and appends the gzip stream to the output (none: only counts). The
  // number of compressed bytes; 0 for an empty input or when the stream cannot be set up.
  static uint32_t CompressBuffer(const CByteBuffer& input, CByteBuffer* output);
  // Compresses the open input file from its current position to its end into the open output file.
  // 0 on success, -1 on a read or write error, zlib's code when the stream cannot be set up.
  static int CompressFile(FILE* input, FILE* output);
  // Compresses the file into a new temporary file ("msg", "gz"), its owner's only; true with its name.
  // On failure no temporary file is left.
  static bool CompressFile(const std::wstring& path, std::wstring& outPath);
  // Whether the first 5,000 bytes (or fewer) shrink below 80 % when compressed.
  static bool IsCompressible(const CByteBuffer& buffer);
  static bool IsCompressible(const void* bytes, uint32_t length);
  // The same test on the file's first 5,000 bytes; false when it cannot be read or is empty.
  static bool IsFileCompressible(const std::wstring& path);
};
