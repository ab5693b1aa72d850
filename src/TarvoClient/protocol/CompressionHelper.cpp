#include "CompressionHelper.h"

#include <zlib.h>

#include <algorithm>

#include "Core/ByteBuffer.h"
#include "Core/Check.h"
#include "Core/FileTools.h"
#include "config/PathTools.h"
#include "windows.h"

namespace {

constexpr uInt kPiece = 16384;
constexpr uint32_t kSampleSize = 5000;
// deflateInit2's window bits for a gzip wrapper (15 + 16).
constexpr int kGzipWindowBits = 31;

int StartGzip(z_stream& stream, int level) {
  stream = z_stream{};
  return deflateInit2(&stream, level, Z_DEFLATED, kGzipWindowBits, 8, Z_FILTERED);
}

// Runs deflate over the stream's current input with the flush until it wants more input (or, with
// Z_FINISH, until the stream ends), handing each block of output to sink(bytes, count) -> bool. Returns
// deflate's last code, or Z_ERRNO when the sink failed.
template <typename Sink>
int DeflateInto(z_stream& stream, int flush, Bytef* block, uInt room, Sink&& sink) {
  int ret = Z_OK;
  do {
    stream.next_out = block;
    stream.avail_out = room;
    ret = deflate(&stream, flush);
    Check(ret != Z_STREAM_ERROR, "ret != Z_STREAM_ERROR", __LINE__, "CompressionHelper");
    if (ret == Z_STREAM_ERROR) return ret;
    if (!sink(block, room - stream.avail_out)) return Z_ERRNO;
  } while (stream.avail_out == 0);
  return ret;
}

}  // namespace

uint32_t CCompressionHelper::CompressBuffer(const CByteBuffer& input, CByteBuffer* output) {
  if (input.length == 0) return 0;
  z_stream stream;
  if (StartGzip(stream, Z_DEFAULT_COMPRESSION) != Z_OK) return 0;
  // With an output, room for the whole stream is made once, so that it never moves while it grows.
  if (output != nullptr) output->Reserve(static_cast<DWORD>(deflateBound(&stream, input.length)), false);
  Bytef block[kPiece];
  uint64_t total = 0;
  auto sink = [&](const Bytef* bytes, uInt count) {
    total += count;
    if (output != nullptr) output->Append(bytes, count);
    return true;
  };
  int ret = Z_OK;
  const Bytef* next = input.data;
  uint32_t left = input.length;
  while (left > 0 && ret != Z_STREAM_ERROR) {
    const uInt piece = static_cast<uInt>(std::min<uint32_t>(left, kPiece));
    left -= piece;
    stream.next_in = const_cast<Bytef*>(next);
    stream.avail_in = piece;
    next += piece;
    ret = DeflateInto(stream, left == 0 ? Z_FINISH : Z_NO_FLUSH, block, kPiece, sink);
    Check(stream.avail_in == 0, "strm.avail_in == 0", __LINE__, "CompressionHelper");
  }
  Check(ret == Z_STREAM_END, "ret == Z_STREAM_END", __LINE__, "CompressionHelper");
  deflateEnd(&stream);
  return static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

int CCompressionHelper::CompressFile(FILE* input, FILE* output) {
  z_stream stream;
  int ret = StartGzip(stream, 1);
  if (ret != Z_OK) return ret;
  Bytef in[kPiece];
  Bytef block[kPiece];
  auto sink = [&](const Bytef* bytes, uInt count) { return count == 0 || fwrite(bytes, 1, count, output) == count; };
  int flush = Z_NO_FLUSH;
  do {
    stream.avail_in = static_cast<uInt>(fread(in, 1, kPiece, input));
    if (ferror(input)) {
      deflateEnd(&stream);
      return -1;
    }
    flush = feof(input) ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = in;
    ret = DeflateInto(stream, flush, block, kPiece, sink);
    if (ret == Z_ERRNO || ret == Z_STREAM_ERROR) {
      deflateEnd(&stream);
      return -1;
    }
  } while (flush != Z_FINISH);
  deflateEnd(&stream);
  return ret == Z_STREAM_END ? 0 : -1;
}

bool CCompressionHelper::CompressFile(const std::wstring& path, std::wstring& outPath) {
  const std::wstring temporary = MakeTempFileName(L"msg", L"gz");
  FILE* input = _wfopen(path.c_str(), L"rb");
  if (input == nullptr) return false;
  // The copy holds what the file holds: it is the agent's own from its first moment.
  FILE* output = OpenOwnerOnlyStream(temporary, L"wbx");
  if (output == nullptr) {
    fclose(input);
    return false;
  }
  const int result = CompressFile(input, output);
  fclose(input);
  // A write that only fails when the last bytes go out fails the whole copy.
  const bool closed = fclose(output) == 0;
  if (result != 0 || !closed) {
    DeleteOwnerOnlyFile(temporary);
    return false;
  }
  outPath = temporary;
  return true;
}

bool CCompressionHelper::IsCompressible(const void* bytes, uint32_t length) {
  CByteBuffer sample(1, false);
  sample.Attach(bytes, std::min(length, kSampleSize));
  return IsCompressible(sample);
}

bool CCompressionHelper::IsCompressible(const CByteBuffer& buffer) {
  const uint32_t count = std::min(buffer.length, kSampleSize);
  if (count == 0) return false;
  CByteBuffer sample(1, false);
  sample.Attach(buffer.data, count);
  const uint64_t compressed = CompressBuffer(sample, nullptr);
  return compressed != 0 && compressed * 10 / count < 8;
}

bool CCompressionHelper::IsFileCompressible(const std::wstring& path) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return false;
  BYTE sample[kSampleSize];
  const size_t read = fread(sample, 1, sizeof sample, file);
  const bool failed = ferror(file) != 0;
  fclose(file);
  return !failed && IsCompressible(sample, static_cast<uint32_t>(read));
}
