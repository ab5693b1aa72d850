#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>
#include <string>
#include <thread>

#include "Core/ByteBuffer.h"

namespace {

std::string Bytes(const CByteBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data), buffer.length);
}

TEST(CByteBuffer, AppendsIntegersBigEndian) {
  CByteBuffer buffer(1024, false);
  buffer.AppendUInt16(0x1234);
  buffer.AppendUInt32(0x12345678);
  buffer.AppendUInt64(0x0102030405060708ull);
  EXPECT_EQ(Bytes(buffer), std::string("\x12\x34\x12\x34\x56\x78\x01\x02\x03\x04\x05\x06\x07\x08", 14));
}

TEST(CByteBuffer, BigEndianRoundTrip) {
  const uint64_t values[] = {0, 1, 0xFFFFFFFFull, 0x8000000000000000ull, 0xDEADBEEFCAFEBABEull};
  CByteBuffer buffer(16, false);
  for (uint64_t v : values) {
    buffer.AppendUInt64(v);
    buffer.AppendUInt32(static_cast<uint32_t>(v));
    buffer.AppendUInt16(static_cast<uint16_t>(v));
  }
  for (uint64_t v : values) {
    uint64_t read64 = 0;
    for (int i = 0; i < 8; ++i) read64 = (read64 << 8) | buffer.data[i];
    uint32_t read32 = 0;
    for (int i = 8; i < 12; ++i) read32 = (read32 << 8) | buffer.data[i];
    uint16_t read16 = static_cast<uint16_t>((buffer.data[12] << 8) | buffer.data[13]);
    EXPECT_EQ(read64, v);
    EXPECT_EQ(read32, static_cast<uint32_t>(v));
    EXPECT_EQ(read16, static_cast<uint16_t>(v));
    buffer.Consume(14);
  }
  EXPECT_EQ(buffer.length, 0u);
}

TEST(CByteBuffer, GrowsByAtLeastOneStep) {
  CByteBuffer buffer(1024, false);
  EXPECT_EQ(buffer.capacity, 0u);
  EXPECT_EQ(buffer.data, nullptr);
  std::string chunk(1000, 'x');
  buffer.Append(chunk.data(), 1000);
  EXPECT_EQ(buffer.capacity, 1024u);
  buffer.Append(chunk.data(), 1000);
  EXPECT_EQ(buffer.capacity, 2048u);
  std::string big(5000, 'y');
  buffer.Append(big.data(), 5000);
  EXPECT_EQ(buffer.capacity, 7048u);
  EXPECT_EQ(buffer.length, 7000u);
  EXPECT_EQ(Bytes(buffer), chunk + chunk + big);
  buffer.Clear();
  EXPECT_EQ(buffer.length, 0u);
  EXPECT_EQ(buffer.capacity, 7048u);
}

TEST(CByteBuffer, FixedBufferNeverGrows) {
  CByteBuffer tiny(0, true);
  EXPECT_EQ(tiny.capacity, 1u);
  EXPECT_FALSE(tiny.Reserve(2, true));
  EXPECT_TRUE(tiny.Reserve(1, true));
  CByteBuffer fixed(4, true);
  fixed.AppendUInt32(0xAABBCCDD);
  fixed.AppendUInt16(0x1122);  // does not fit: dropped, nothing written past the storage
  EXPECT_EQ(fixed.length, 4u);
  EXPECT_EQ(fixed.capacity, 4u);
  EXPECT_EQ(Bytes(fixed), "\xAA\xBB\xCC\xDD");
}

TEST(CByteBuffer, ConsumeDropsBytesFromTheFront) {
  CByteBuffer buffer(8, false);
  buffer.Append("abcdef", 6);
  buffer.Consume(0);
  EXPECT_EQ(Bytes(buffer), "abcdef");
  buffer.Consume(2);
  EXPECT_EQ(Bytes(buffer), "cdef");
  buffer.Consume(4);
  EXPECT_EQ(buffer.length, 0u);
  buffer.Append("xyz", 3);
  buffer.Consume(-1);
  EXPECT_EQ(buffer.length, 0u);
  buffer.Append("xyz", 3);
  buffer.Consume(100);
  EXPECT_EQ(buffer.length, 0u);
}

// Consuming moves the start on; the room in front is taken back when an append needs it (a fixed
// buffer then takes what fits in its storage, as before), and the bytes stay in order whatever the mix.
TEST(CByteBuffer, ConsumedFrontIsReusedAndTheBytesStayInOrder) {
  CByteBuffer fixed(8, true);
  fixed.Append("abcdefgh", 8);
  fixed.Consume(6);
  fixed.Append("ijklmn", 6);
  EXPECT_EQ(Bytes(fixed), "ghijklmn");
  fixed.Append("o", 1);  // full: dropped
  EXPECT_EQ(Bytes(fixed), "ghijklmn");

  CByteBuffer buffer(16, false);
  std::string model;
  uint32_t seed = 1;
  for (int step = 0; step < 5000; ++step) {
    seed = seed * 1103515245u + 12345u;
    const size_t count = (seed >> 16) % 40;
    if ((seed >> 8) % 3 == 0) {
      buffer.Consume(static_cast<int64_t>(count));
      model.erase(0, std::min(count, model.size()));
    } else {
      std::string piece(count, static_cast<char>('a' + step % 26));
      buffer.Append(piece.data(), static_cast<DWORD>(piece.size()));
      model += piece;
    }
    ASSERT_EQ(buffer.length, model.size()) << step;
  }
  EXPECT_EQ(Bytes(buffer), model);
  buffer.Clear();
  buffer.Append("x", 1);
  EXPECT_EQ(Bytes(buffer), "x");
}

TEST(CByteBuffer, AttachedViewsAreNeverWritten) {
  const char external[] = "view bytes";
  CByteBuffer view(1024, false);
  view.Attach(external, 10);
  EXPECT_TRUE(view.attached);
  EXPECT_EQ(Bytes(view), "view bytes");

  // Copy construction gives an owning copy; assignment gives another view of the same bytes.
  CByteBuffer copy(view);
  EXPECT_FALSE(copy.attached);
  EXPECT_NE(copy.data, view.data);
  EXPECT_EQ(Bytes(copy), "view bytes");
  EXPECT_EQ(copy.growStep, 1024u);
  CByteBuffer assigned(16, false);
  assigned.Append("old", 3);
  assigned = view;
  EXPECT_TRUE(assigned.attached);
  EXPECT_EQ(assigned.data, view.data);
  EXPECT_EQ(assigned.length, 10u);

  // Consuming from a view moves its start, not the bytes.
  view.Consume(5);
  EXPECT_EQ(Bytes(view), "bytes");
  // Appending to a view first copies its bytes into storage of its own.
  view.Append("!", 1);
  EXPECT_FALSE(view.attached);
  EXPECT_EQ(Bytes(view), "bytes!");
  // Assigning an owning buffer to a view copies into new storage.
  assigned = copy;
  EXPECT_FALSE(assigned.attached);
  EXPECT_EQ(Bytes(assigned), "view bytes");
  EXPECT_STREQ(external, "view bytes");
}

TEST(CByteBuffer, AssignmentCopiesOwnedBytes) {
  CByteBuffer a(4, false);
  a.Append("1234567", 7);
  CByteBuffer b(4, false);
  b.Append("zz", 2);
  b = a;
  EXPECT_EQ(Bytes(b), "1234567");
  EXPECT_NE(a.data, b.data);
  b = b;
  EXPECT_EQ(Bytes(b), "1234567");
}

// A chunk's storage, let go on another thread once sent, is what the next chunk's reset takes: not
// memory the allocator handed to someone else meanwhile, nor fresh pages.
TEST(CByteBuffer, StorageOfAResetBufferLetGoIsTakenByTheNextReset) {
  constexpr DWORD kRoom = 42;
  constexpr DWORD kChunk = 131072;
  auto chunk = std::make_unique<CByteBuffer>(static_cast<int>(kChunk));
  ASSERT_TRUE(chunk->ResetWithFrontRoom(kRoom, kChunk));
  std::memset(chunk->data, 'c', kChunk);
  chunk->length = kChunk;
  BYTE* storage = chunk->data - kRoom;
  // Sent: the packet (which took the storage by a swap) goes on the sending thread.
  CByteBuffer packet(1);
  packet.Swap(*chunk);
  std::thread([&] { CByteBuffer gone(1); gone.Swap(packet); }).join();
  // Another allocation of the same size meanwhile does not get it.
  void* other = std::malloc(kRoom + kChunk);
  CByteBuffer next(static_cast<int>(kChunk));
  ASSERT_TRUE(next.ResetWithFrontRoom(kRoom, kChunk));
  EXPECT_EQ(next.data - kRoom, storage);
  EXPECT_NE(other, static_cast<void*>(storage));
  EXPECT_EQ(next.length, 0u);
  EXPECT_GE(next.capacity, kChunk);
  std::free(other);
}

// The chunks of an upload's fullest prefetch window, let go by the sender, are the storage of the next
// window's chunks.
TEST(CByteBuffer, AWindowOfChunksLetGoIsReadIntoAgain) {
  constexpr DWORD kRoom = 12;
  constexpr DWORD kChunk = 131072;
  constexpr size_t kWindow = 40;  // 5 MiB
  std::vector<std::unique_ptr<CByteBuffer>> chunks;
  std::set<BYTE*> storages;
  for (size_t i = 0; i < kWindow; ++i) {
    chunks.push_back(std::make_unique<CByteBuffer>(static_cast<int>(kChunk)));
    ASSERT_TRUE(chunks.back()->ResetWithFrontRoom(kRoom, kChunk));
    storages.insert(chunks.back()->data - kRoom);
  }
  std::thread([&] { chunks.clear(); }).join();
  for (size_t i = 0; i < kWindow; ++i) {
    CByteBuffer next(static_cast<int>(kChunk));
    ASSERT_TRUE(next.ResetWithFrontRoom(kRoom, kChunk));
    EXPECT_EQ(storages.count(next.data - kRoom), 1u) << i;
    chunks.push_back(std::make_unique<CByteBuffer>(1));
    chunks.back()->Swap(next);
  }
}

TEST(CByteBuffer, RoomInFrontTakesAHeaderWithoutMovingTheBytes) {
  CByteBuffer buffer(16, false);
  buffer.Append("old bytes", 9);
  ASSERT_TRUE(buffer.ResetWithFrontRoom(6, 100));
  EXPECT_EQ(buffer.length, 0u);
  EXPECT_GE(buffer.capacity, 100u);
  std::memcpy(buffer.data, "body", 4);
  buffer.length = 4;
  BYTE* body = buffer.data;
  // More than the room is refused and changes nothing; what fits goes just before the bytes.
  EXPECT_FALSE(buffer.Prepend("1234567", 7));
  EXPECT_EQ(Bytes(buffer), "body");
  EXPECT_TRUE(buffer.Prepend("ead", 3));
  EXPECT_TRUE(buffer.Prepend("hea", 3));
  EXPECT_EQ(Bytes(buffer), "heaeadbody");
  EXPECT_EQ(buffer.data + 6, body);
  EXPECT_FALSE(buffer.Prepend("x", 1));
  // The bytes stay usable as any buffer's: appending grows it, the front is freed with it.
  buffer.Append("!", 1);
  EXPECT_EQ(Bytes(buffer), "heaeadbody!");

  // Reset again, a larger room reallocates; a view gets storage of its own.
  ASSERT_TRUE(buffer.ResetWithFrontRoom(4096, 8));
  EXPECT_TRUE(buffer.Prepend("x", 1));
  EXPECT_EQ(Bytes(buffer), "x");
  const char external[] = "view";
  CByteBuffer view(1, false);
  view.Attach(external, 4);
  EXPECT_FALSE(view.Prepend("x", 1));
  ASSERT_TRUE(view.ResetWithFrontRoom(2, 2));
  EXPECT_FALSE(view.attached);
  EXPECT_TRUE(view.Prepend("ab", 2));
  EXPECT_EQ(Bytes(view), "ab");
  EXPECT_STREQ(external, "view");

  CByteBuffer other(8, false);
  other.Append("other", 5);
  other.Swap(view);
  EXPECT_EQ(Bytes(other), "ab");
  EXPECT_EQ(Bytes(view), "other");
  view.Clear();
  EXPECT_EQ(view.length, 0u);
}

}  // namespace
