// The server protocol's packets beside references in the same run: small messages serialised (built,
// validated, written) and parsed, against a bare header-and-copy serialiser and parser; chunk packets
// of 128 KiB (the default chunk size) uncompressed, against a bare copy, and gzip-compressed, against
// zlib's own compress2 at the same level. Each iteration is one message or one chunk: the figures are
// per item and per byte; a million small messages or 1 GiB of chunks (8,192) take the per-item time
// that many times.
// The receive path: N small packets arriving as one large receive (16 KiB pieces, as the TLS socket
// hands them over) are appended to the packet queue and then read from it one by one, against the same
// pieces copied into a plain vector; 10,000 and 100,000 packets show how the cost grows. The buffer
// variant is the byte buffer's own share (append, and drop each packet from the front by its size);
// the full one reads each packet into a message as the session does.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Core/ByteBuffer.h"
#include "protocol/PacketQueue.h"
#include "protocol/Protocol.h"
#include "protocol/TarvoMessage.h"

namespace {

constexpr size_t kChunk = 128 * 1024;
const std::wstring kSmallText = L"<request><parameters><path>C:\\a\\b.txt</path></parameters></request>";

// Text-like bytes that compress to about a third, as the documents and logs users back up do.
std::vector<unsigned char> ChunkBytes() {
  std::vector<unsigned char> data;
  uint32_t x = 2463534242u;
  while (data.size() < kChunk) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    std::string line = "<file name=\"photo-" + std::to_string(x % 5000) + ".jpg\" size=\"" + std::to_string(x % 99991) +
                       "\" mtime=\"" + std::to_string(x) + "\"/>\n";
    data.insert(data.end(), line.begin(), line.end());
  }
  data.resize(kChunk);
  return data;
}

void AppendHeader(std::vector<unsigned char>& out, uint32_t size, uint16_t flags, uint16_t type, uint32_t id) {
  const unsigned char header[14] = {0x4B, 0x56, BYTE(size >> 24), BYTE(size >> 16), BYTE(size >> 8), BYTE(size),
                                    BYTE(flags >> 8), BYTE(flags), BYTE(type >> 8), BYTE(type),
                                    BYTE(id >> 24), BYTE(id >> 16), BYTE(id >> 8), BYTE(id)};
  out.insert(out.end(), header, header + 14);
}

void BM_SerialiseSmall(benchmark::State& state) {
  CByteBuffer out(1024, false);
  for (auto _ : state) {
    CTarvoMessage message;
    Protocol::FormatOkMessage(message, 17, 2, kSmallText);
    out.Clear();
    message.GetTransmittableBytes(out);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations());
}

// The reference: the text converted to UTF-8, a header and a copy into a reused vector.
void BM_SerialiseSmallReference(benchmark::State& state) {
  std::vector<unsigned char> out;
  out.reserve(1024);
  uint32_t id = 0;
  for (auto _ : state) {
    std::string utf8(kSmallText.begin(), kSmallText.end());
    out.clear();
    AppendHeader(out, static_cast<uint32_t>(14 + utf8.size()), 2, 32, ++id);
    out.insert(out.end(), utf8.begin(), utf8.end());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

std::string SmallPacket() {
  CTarvoMessage message;
  Protocol::FormatOkMessage(message, 17, 2, kSmallText);
  CByteBuffer out(1024, false);
  message.GetTransmittableBytes(out);
  return std::string(reinterpret_cast<const char*>(out.data), out.length);
}

void BM_ParseSmall(benchmark::State& state) {
  const std::string packet = SmallPacket();
  CByteBuffer received(1024, false);
  for (auto _ : state) {
    received.Clear();
    received.Append(packet.data(), static_cast<DWORD>(packet.size()));
    CTarvoMessage message;
    benchmark::DoNotOptimize(message.ReadFromBuffer(received));
  }
  state.SetItemsProcessed(state.iterations());
}

// The reference: the header's fields read and the body copied out.
void BM_ParseSmallReference(benchmark::State& state) {
  const std::string packet = SmallPacket();
  std::vector<unsigned char> received;
  for (auto _ : state) {
    received.assign(packet.begin(), packet.end());
    const unsigned char* p = received.data();
    const uint32_t size = (uint32_t(p[2]) << 24) | (uint32_t(p[3]) << 16) | (uint32_t(p[4]) << 8) | p[5];
    const uint32_t id = (uint32_t(p[10]) << 24) | (uint32_t(p[11]) << 16) | (uint32_t(p[12]) << 8) | p[13];
    std::vector<unsigned char> payload(p + 14, p + size);
    benchmark::DoNotOptimize(payload.data());
    benchmark::DoNotOptimize(id);
  }
  state.SetItemsProcessed(state.iterations());
}

void ChunkPackets(benchmark::State& state, bool compress) {
  const std::vector<unsigned char> data = ChunkBytes();
  CByteBuffer out(1024, false);
  uint32_t chunk = 0;
  for (auto _ : state) {
    CTarvoMessage message;
    Protocol::FormatPostFileChunkMessage(message, 2, ++chunk, static_cast<uint32_t>(data.size()), 3, data.data(), compress,
                                         L"C:\\big.bin", true, false);
    out.Clear();
    message.GetTransmittableBytes(out);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["packet_bytes"] = static_cast<double>(out.length);
}

void BM_ChunkPlain(benchmark::State& state) { ChunkPackets(state, false); }
void BM_ChunkCompressed(benchmark::State& state) { ChunkPackets(state, true); }

// The references: the same packet put together by hand, the chunk copied or compressed by compress2 at
// zlib's default level, into a reused vector.
void ReferencePackets(benchmark::State& state, bool compress) {
  const std::vector<unsigned char> data = ChunkBytes();
  std::vector<unsigned char> out;
  std::vector<unsigned char> packed(compressBound(data.size()));
  uint32_t chunk = 0;
  for (auto _ : state) {
    out.clear();
    uLongf packedLength = packed.size();
    const unsigned char* body = data.data();
    size_t bodyLength = data.size();
    if (compress) {
      compress2(packed.data(), &packedLength, data.data(), data.size(), Z_DEFAULT_COMPRESSION);
      body = packed.data();
      bodyLength = packedLength + 4;
    }
    AppendHeader(out, static_cast<uint32_t>(14 + 12 + bodyLength), compress ? 0x0B : 0x03, 60, ++chunk);
    const unsigned char numbers[12] = {0, 0, 0, 2, BYTE(chunk >> 24), BYTE(chunk >> 16), BYTE(chunk >> 8), BYTE(chunk),
                                       0, 2, 0, 0};
    out.insert(out.end(), numbers, numbers + 12);
    if (compress) {
      const unsigned char length[4] = {0, 2, 0, 0};
      out.insert(out.end(), length, length + 4);
      out.insert(out.end(), body, body + packedLength);
    } else {
      out.insert(out.end(), body, body + bodyLength);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["packet_bytes"] = static_cast<double>(out.size());
}

void BM_ChunkPlainReference(benchmark::State& state) { ReferencePackets(state, false); }
void BM_ChunkCompressedReference(benchmark::State& state) { ReferencePackets(state, true); }

constexpr size_t kReceivePiece = 16 * 1024;

std::string SmallPacketStream(size_t packets) {
  const std::string packet = SmallPacket();
  std::string stream;
  stream.reserve(packet.size() * packets);
  for (size_t i = 0; i < packets; ++i) stream += packet;
  return stream;
}

void BM_ReceiveSmallPackets(benchmark::State& state) {
  const size_t packets = static_cast<size_t>(state.range(0));
  const std::string stream = SmallPacketStream(packets);
  size_t read = 0;
  for (auto _ : state) {
    CPacketQueue queue;
    for (size_t at = 0; at < stream.size(); at += kReceivePiece) {
      queue.Append(stream.data() + at, static_cast<uint32_t>(std::min(kReceivePiece, stream.size() - at)));
    }
    read = 0;
    for (;;) {
      CTarvoMessage message;
      if (!queue.ReadMessage(message)) break;
      ++read;
    }
    benchmark::DoNotOptimize(read);
  }
  if (read != packets) state.SkipWithError("not every packet was read");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * packets));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

// The buffer's own part of the same receive: the pieces appended to a byte buffer that grows as the
// packet queue's does, and each packet dropped from its front by the size in its header, as the
// packet reader does once it has taken the packet's fields.
void BM_ReceiveSmallPacketsBuffer(benchmark::State& state) {
  const size_t packets = static_cast<size_t>(state.range(0));
  const std::string stream = SmallPacketStream(packets);
  size_t read = 0;
  for (auto _ : state) {
    CByteBuffer buffer(1048576);
    for (size_t at = 0; at < stream.size(); at += kReceivePiece) {
      const DWORD count = static_cast<DWORD>(std::min(kReceivePiece, stream.size() - at));
      if (static_cast<uint64_t>(buffer.length) + count > buffer.capacity) buffer.Reserve(std::max(count, buffer.length), false);
      buffer.Append(stream.data() + at, count);
    }
    read = 0;
    while (buffer.length >= 14) {
      const BYTE* p = buffer.data;
      const uint32_t size = (uint32_t(p[2]) << 24) | (uint32_t(p[3]) << 16) | (uint32_t(p[4]) << 8) | p[5];
      if (buffer.length < size) break;
      buffer.Consume(size);
      ++read;
    }
    benchmark::DoNotOptimize(read);
  }
  if (read != packets) state.SkipWithError("not every packet was read");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * packets));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

// The reference: the same pieces copied (memcpy) into a plain vector that has room for them all.
void BM_ReceiveSmallPacketsReference(benchmark::State& state) {
  const size_t packets = static_cast<size_t>(state.range(0));
  const std::string stream = SmallPacketStream(packets);
  for (auto _ : state) {
    std::vector<unsigned char> received;
    received.reserve(stream.size());
    for (size_t at = 0; at < stream.size(); at += kReceivePiece) {
      const unsigned char* piece = reinterpret_cast<const unsigned char*>(stream.data()) + at;
      received.insert(received.end(), piece, piece + std::min(kReceivePiece, stream.size() - at));
    }
    benchmark::DoNotOptimize(received.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * packets));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

}  // namespace

BENCHMARK(BM_SerialiseSmall);
BENCHMARK(BM_SerialiseSmallReference);
BENCHMARK(BM_ParseSmall);
BENCHMARK(BM_ParseSmallReference);
BENCHMARK(BM_ChunkPlain);
BENCHMARK(BM_ChunkPlainReference);
BENCHMARK(BM_ChunkCompressed);
BENCHMARK(BM_ChunkCompressedReference);
BENCHMARK(BM_ReceiveSmallPackets)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiveSmallPacketsBuffer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiveSmallPacketsReference)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
