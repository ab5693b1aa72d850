/*
 * Checks how files become a message packet, chunk packets and an end packet, at three levels: the
 * outgoing queue, the chunking queue and a single chunking item. Tests write a file, build a
 * validated message from it, add it and drain the envelopes, then compare the bytes, packet order
 * and end parameters. Owners registered for the whole process record the success and failure
 * calls. A prefetch thread reads ahead while a test drains, so tests that change a file use many
 * chunks to leave some unread.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "Core/LongPath.h"
#include "Core/ParameterList.h"
#include "ProtocolTestSupport.h"
#include "protocol/ChunkingItem.h"
#include "protocol/ChunkingQueue.h"
#include "protocol/MySocket.h"
#include "protocol/OutgoingMessageQueue.h"
#include "protocol/TransferOwners.h"
#include "WaitUntil.h"

namespace {

// One call to an owner. The reason is empty for a completed send and for a push that was not
// aborted.
struct OwnerCall {
  std::string what;
  std::wstring memo;
  std::wstring reason;
};

// Keeps the owner calls in order of arrival under short names, so that tests can count them by
// kind and look at their reasons.
class RecordingOwners : public IChunkedTransferOwners {
 public:
  void ReportBackupError(const std::wstring& memo, const std::wstring& reason) override { calls.push_back({"backup-error", memo, reason}); }
  void PostSendComplete(const std::wstring& memo) override { calls.push_back({"send-complete", memo, L""}); }
  void NotifyFileError(const std::wstring& memo, const std::wstring& reason) override { calls.push_back({"sync-error", memo, reason}); }
  void OnPushDone(const std::wstring& memo, bool aborted) override { calls.push_back({"push-done", memo, aborted ? L"aborted" : L""}); }
  size_t Count(const std::string& what) const {
    size_t n = 0;
    for (const OwnerCall& call : calls) n += call.what == what;
    return n;
  }
  std::vector<OwnerCall> calls;
};

// Incompressible bytes, so neither the file nor its chunks are compressed.
std::string NoiseBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    // The unsigned arithmetic wraps at 32 bits, and the same seed gives the same bytes. The byte
    // comes from bits 23 to 30, because the low bits of such a generator repeat after short
    // periods.
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(seed >> 23);
  }
  return bytes;
}

// Registers its recorder as the transfer owners for each test and takes it out again before the
// fixture goes, since the registration is a plain pointer that outlives a test.
class ChunkingTest : public tarvo::test::ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    SetChunkedTransferOwners(&m_owners);
  }
  void TearDown() override {
    SetChunkedTransferOwners(nullptr);
    ProtocolTest::TearDown();
  }
  // A validated cl_file message that sends the file (written with the bytes) in chunks.
  CTarvoMessage FileMessage(const std::string& name, const std::string& bytes, uint32_t flags = 0) {
    WriteFileBytes(name, bytes);
    CTarvoMessage message(cl_file);
    // Widens character by character, which is enough for the plain ASCII names used here; "a.bin"
    // gets the memo "memo-a.bin".
    message.SetMemo(L"memo-" + std::wstring(name.begin(), name.end()));
    message.AssociatePersistentFile(Win(std::wstring(name.begin(), name.end())), 0);
    // Without compression the chunk packets end in the file's own bytes, which ChunkData relies
    // on.
    message.AddFlags(flags | MFLAG_NO_COMPRESSION);
    message.Validate();
    // A chunk header size above zero shows that the message will go in chunks; otherwise the tests
    // would not exercise chunking at all.
    EXPECT_GT(message.GetChunkHeaderSize(), 0);
    return message;
  }
  // The envelopes the queue gives until it has none (polling while the prefetch thread reads on, up to
  // 10 s, until the end packet of every file came).
  static std::vector<std::unique_ptr<CMessageEnvelope>> Drain(COutgoingMessageQueue& queue, size_t files) {
    std::vector<std::unique_ptr<CMessageEnvelope>> out;
    size_t ends = 0;
    tarvo::test::WaitUntil([&] {
      // Next gives null both when the prefetch has not caught up and when nothing is left, so only
      // the count of end packets decides that the draining is finished.
      while (std::unique_ptr<CMessageEnvelope> next{queue.Next()}) {
        ends += next->m_MessageType == cl_post_file_chunk_end;
        out.push_back(std::move(next));
        // Stops right at the last expected end packet, so that a surplus packet stays in the queue
        // for the caller's own check.
        if (ends >= files) break;
      }
      return ends >= files;
    }, std::chrono::seconds(10), std::to_string(files) + " end packets from the queue");
    // After a timeout this holds whatever came so far, and the caller's checks on the packets show
    // what is missing.
    return out;
  }
  // The end packet's parameters.
  static CParameterList EndParameters(const CMessageEnvelope& envelope) {
    CByteBuffer packet(1024);
    packet.Append(envelope.m_Packet.data, envelope.m_Packet.length);
    CTarvoMessage parsed;
    EXPECT_TRUE(parsed.ReadFromBuffer(packet));
    return CParameterList(parsed.GetPayloadText());
  }
  // The file bytes a chunk packet carries (at its end; chunks of these tests are not compressed).
  static std::string ChunkData(const CMessageEnvelope& envelope, size_t size) {
    // The size must not exceed the packet length, or the unsigned subtraction wraps and substr
    // throws.
    return Bytes(envelope.m_Packet).substr(envelope.m_Packet.length - size);
  }
  RecordingOwners m_owners;
};

// A file size and the packet types it must produce, in order.
struct FileCase {
  size_t size;
  std::vector<int32_t> types;
};

TEST_F(ChunkingTest, AFileGoesAsItsMessageChunksAndAnEndPacketWithItsDigest) {
  const size_t chunk = g_ChunkBufferSize;
  // The sizes sit on the edges: exactly one chunk must not be followed by an empty one, an empty
  // file has no chunk at all, and 2 * chunk + 5 ends with a chunk of 5 bytes.
  const FileCase cases[] = {
      {chunk, {cl_file, cl_post_file_chunk, cl_post_file_chunk_end}},
      {0, {cl_file, cl_post_file_chunk_end}},
      {2 * chunk + 5, {cl_file, cl_post_file_chunk, cl_post_file_chunk, cl_post_file_chunk, cl_post_file_chunk_end}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string bytes = NoiseBytes(c.size, static_cast<uint32_t>(c.size));
    CTarvoMessage message = FileMessage("file.bin", bytes, MFLAG_STORE_NOTIFY);
    COutgoingMessageQueue queue;
    queue.Add(message);
    auto envelopes = Drain(queue, 1);
    std::vector<int32_t> types;
    std::string sent;
    for (const auto& envelope : envelopes) {
      types.push_back(envelope->m_MessageType);
      // The last chunk may be short, so its size is what the file still lacks: for 2 * chunk + 5
      // that gives chunk, chunk and then 5.
      if (envelope->m_MessageType == cl_post_file_chunk) sent += ChunkData(*envelope, std::min(chunk, c.size - sent.size()));
    }
    EXPECT_EQ(types, c.types);
    // Compared as a bool so that a failure does not print the binary contents.
    EXPECT_TRUE(sent == bytes);
    ASSERT_FALSE(envelopes.empty());
    EXPECT_EQ(envelopes[0]->m_MessageId, message.GetMessageId());
    CParameterList end = EndParameters(*envelopes.back());
    EXPECT_EQ(end.GetString(L"md5"), std::wstring(L"") + [&] {
      std::string digest = DigestBy("md5sum", bytes);
      return std::wstring(digest.begin(), digest.end());
    }());
    EXPECT_EQ(end.GetString(L"file"), message.GetMemo());
    EXPECT_EQ(end.GetInt64(L"fileid"), message.GetTransferId());
    EXPECT_FALSE(end.HasParameter(L"error"));
    EXPECT_EQ(queue.Next(), nullptr);
  }
  // Each finished backup file was reported sent once, none as failed.
  EXPECT_EQ(m_owners.Count("send-complete"), 3u);
  EXPECT_EQ(m_owners.Count("backup-error"), 0u);
}

// The file bytes of a chunk packet as the server reads them: after the header, the chunk header and the
// 12-byte chunk numbers; when the header's compressed flag is set, a 32-bit length and a gzip stream.
std::string ServerChunkBytes(const std::string& packet, bool& compressed) {
  // Reads big-endian numbers. The cast to uint8_t keeps bytes from 0x80 up from being
  // sign-extended into the higher bits.
  auto be16 = [&](size_t at) { return (static_cast<uint8_t>(packet[at]) << 8) | static_cast<uint8_t>(packet[at + 1]); };
  auto be32 = [&](size_t at) { return (static_cast<uint32_t>(be16(at)) << 16) | static_cast<uint32_t>(be16(at + 2)); };
  // The flags follow the 2-byte mark and the 4-byte length, thus offset 6.
  const int flags = be16(6);
  // The fixed header takes 14 bytes; a chunk header of 8 or 12 bytes may follow, so the payload
  // starts at 14, 22 or 26.
  size_t at = 14 + ((flags & 0x10) ? 8 : (flags & 0x20) ? 12 : 0);
  std::string payload = packet.substr(at);
  // With this flag a 32-bit length precedes the payload, and only that many bytes belong to it.
  if (flags & 0x40) payload = packet.substr(at + 4, be32(at));
  std::string data = payload.substr(12);
  compressed = (flags & 0x08) != 0;
  if (!compressed) return data;
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper instead of a zlib one.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return "<no inflate>";
  uint32_t length = 0;
  // The big-endian length is that of the unpacked data and sizes the output: bytes 00 01 00 00
  // give 65536.
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<uint8_t>(data[i]);
  std::string out(length, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(data.data() + 4);
  stream.avail_in = static_cast<uInt>(data.size() - 4);
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // The output has exactly the announced size, so a stream that unpacks to more cannot reach
  // Z_STREAM_END. One that unpacks to less leaves zero bytes at the end, which the caller's
  // comparison catches.
  const int result = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : "<bad gzip stream>";
}

// Chunk data is compressed only when a sample of the file's first chunk shrinks: text goes compressed,
// noise as it is, and each chunk's header tells the server which.
TEST_F(ChunkingTest, OnlyChunksOfAFileThatShrinksAreCompressed) {
  std::string text;
  while (text.size() < 2 * g_ChunkBufferSize + 100) text += "a line of a report that compresses well\n";
  // Both files are a little over two chunks long, so each must give three. The text may run up to
  // 39 bytes past its target because it grows by whole lines of 40.
  const struct {
    const char* name;
    std::string bytes;
    bool compressed;
  } cases[] = {{"text.txt", text, true}, {"noise.bin", NoiseBytes(2 * g_ChunkBufferSize + 100, 7), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(c.name, c.bytes);
    // Built here and not by FileMessage, whose no-compression flag would keep the text from being
    // compressed too.
    CTarvoMessage message(cl_file);
    message.SetMemo(L"memo");
    message.AssociatePersistentFile(Win(std::wstring(c.name, c.name + std::strlen(c.name))), 0);
    message.Validate();
    COutgoingMessageQueue queue;
    queue.Add(message);
    std::string arrived;
    size_t chunks = 0;
    for (const auto& envelope : Drain(queue, 1)) {
      if (envelope->m_MessageType != cl_post_file_chunk) continue;
      ++chunks;
      bool compressed = false;
      arrived += ServerChunkBytes(Bytes(envelope->m_Packet), compressed);
      EXPECT_EQ(compressed, c.compressed) << "chunk " << chunks;
    }
    EXPECT_EQ(chunks, 3u);
    EXPECT_TRUE(arrived == c.bytes) << arrived.size();
  }
}

TEST_F(ChunkingTest, AFileChangedWhileSendingEndsWithOneErrorPacketAndEachOwnerToldOnce) {
  const std::string bytes = NoiseBytes(40 * g_ChunkBufferSize, 7);
  CTarvoMessage message = FileMessage("changing.bin", bytes, MFLAG_STORE_NOTIFY | MFLAG_SYNC_NOTIFY);
  COutgoingMessageQueue queue;
  queue.Add(message);
  struct utimbuf times{};
  // An hour ahead is a clear change of the modification time, even on a file system with coarse
  // time stamps.
  times.actime = times.modtime = time(nullptr) + 3600;
  ASSERT_EQ(utime(Posix("changing.bin").c_str(), &times), 0);
  auto envelopes = Drain(queue, 1);
  ASSERT_FALSE(envelopes.empty());
  EXPECT_EQ(envelopes.back()->m_MessageType, cl_post_file_chunk_end);
  EXPECT_EQ(EndParameters(*envelopes.back()).GetString(L"error"), L"FILE_CHANGED");
  size_t ends = 0;
  for (const auto& envelope : envelopes) ends += envelope->m_MessageType == cl_post_file_chunk_end;
  EXPECT_EQ(ends, 1u);
  // A whole transfer would be 42 envelopes: the file message, 40 chunks and the end packet. Fewer
  // means that the sending stopped early.
  EXPECT_LT(envelopes.size(), 2 + bytes.size() / g_ChunkBufferSize);
  std::unique_ptr<CMessageEnvelope> after(queue.Next());
  EXPECT_EQ(after, nullptr);
  // The message carries both notify flags, so each of the two owners hears of the failure, and
  // only once.
  EXPECT_EQ(m_owners.Count("backup-error"), 1u);
  EXPECT_EQ(m_owners.Count("sync-error"), 1u);
  for (const OwnerCall& call : m_owners.calls) {
    // A completed send is recorded without a reason, so it is left out of the comparison.
    if (call.what != "send-complete") {
      EXPECT_EQ(call.reason, L"FILE_CHANGED");
    }
  }
}

// An owner that throws when told of a failure, inside the prefetch thread's refill: the item still
// comes back with its end packet, and the same thread goes on to send the other file whole.
TEST_F(ChunkingTest, ARefillThatThrowsHandsItsItemBackAndThePrefetchGoesOn) {
  class ThrowingOwners : public RecordingOwners {
   public:
    void ReportBackupError(const std::wstring& memo, const std::wstring& reason) override {
      // Records before throwing, so that the call is still counted.
      RecordingOwners::ReportBackupError(memo, reason);
      throw std::runtime_error("owner failed");
    }
  } owners;
  // Replaces the fixture's recorder for this test. The owners object is declared before the queue
  // and so is destroyed after it.
  SetChunkedTransferOwners(&owners);
  const std::string other = NoiseBytes(40 * g_ChunkBufferSize, 12);
  CTarvoMessage changing = FileMessage("thrower.bin", NoiseBytes(40 * g_ChunkBufferSize, 11), MFLAG_STORE_NOTIFY);
  CTarvoMessage whole = FileMessage("whole.bin", other);
  COutgoingMessageQueue queue;
  queue.Add(changing);
  queue.Add(whole);
  struct utimbuf times{};
  times.actime = times.modtime = time(nullptr) + 3600;
  ASSERT_EQ(utime(Posix("thrower.bin").c_str(), &times), 0);
  auto envelopes = Drain(queue, 2);
  std::map<std::wstring, CParameterList> ends;
  std::string sent;
  for (const auto& envelope : envelopes) {
    if (envelope->m_MessageType == cl_post_file_chunk_end) {
      CParameterList end = EndParameters(*envelope);
      // Keyed by file, and emplace ignores a repeated key: two end packets for the same file would
      // leave one entry and fail the size check below.
      ends.emplace(end.GetString(L"file"), end);
    } else if (envelope->m_MessageType == cl_post_file_chunk && envelope->m_Memo == whole.GetMemo()) {
      sent += ChunkData(*envelope, std::min<size_t>(g_ChunkBufferSize, other.size() - sent.size()));
    }
  }
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends.at(changing.GetMemo()).GetString(L"error"), L"FILE_CHANGED");
  EXPECT_FALSE(ends.at(whole.GetMemo()).HasParameter(L"error"));
  EXPECT_TRUE(sent == other);
  EXPECT_EQ(owners.Count("backup-error"), 1u);
  EXPECT_EQ(std::unique_ptr<CMessageEnvelope>(queue.Next()), nullptr);
  // The local owners object ends with this test, so the registration goes back to the fixture's
  // recorder.
  SetChunkedTransferOwners(&m_owners);
}

TEST_F(ChunkingTest, AHeldFileSendsOnlyItsMessageUntilTheServerContinues) {
  CTarvoMessage message = FileMessage("held.bin", NoiseBytes(3 * g_ChunkBufferSize, 3), MFLAG_HOLD);
  COutgoingMessageQueue queue;
  queue.Add(message);
  std::unique_ptr<CMessageEnvelope> first(queue.Next());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->m_MessageType, cl_file);
  // Repeated calls show that the hold lasts and is not just a chunk that was not ready at the
  // first try.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(std::unique_ptr<CMessageEnvelope>(queue.Next()), nullptr);
  CTarvoMessage other(srv_continue_chunking);
  // The release is matched by message id, so an id one higher must leave the file held.
  other.SetMessageId(message.GetMessageId() + 1);
  queue.ContinueChunking(other);
  EXPECT_EQ(std::unique_ptr<CMessageEnvelope>(queue.Next()), nullptr);
  CTarvoMessage release(srv_continue_chunking);
  release.SetMessageId(message.GetMessageId());
  queue.ContinueChunking(release);
  auto rest = Drain(queue, 1);
  // Three chunks and the end packet; the file message itself went out before the hold.
  ASSERT_EQ(rest.size(), 4u);
  EXPECT_EQ(rest[0]->m_MessageType, cl_post_file_chunk);
}

// An abort that comes while the prefetch thread holds the work copy acts at check-in: the chunks of
// that refill are dropped and no end packet goes.
TEST_F(ChunkingTest, AnAbortDuringCheckOutDiscardsTheChunksJustRead) {
  // Sixty chunks are meant to outlast the first fill, so that the refill below still has something
  // to read.
  CTarvoMessage message = FileMessage("abort.bin", NoiseBytes(60 * g_ChunkBufferSize, 5), MFLAG_SYNC_NOTIFY);
  EventObject disconnect(true);
  CChunkingItem item(disconnect.GetHandle());
  HANDLE file = OpenFileForRead(message.GetFileName(), 0);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(item.Init(message, file, 1));
  // Drain the first fill so the refill reads a fresh batch.
  while (std::unique_ptr<CMessageEnvelope>(item.PopChunk())) {
  }
  CChunkingItem copy(nullptr);
  uint64_t bytes = 0;
  size_t packets = 0;
  // Hands the reading state to the copy and sets how many bytes and packets the refill may read;
  // the same two values go on to RefillChunks.
  item.CheckOut(copy, bytes, packets);
  EXPECT_TRUE(copy.RefillChunks(bytes, packets, false));
  // Returns true because the memo matches, but the owner is not told until the copy comes back.
  EXPECT_TRUE(item.Abort(message.GetMemo()));
  EXPECT_EQ(m_owners.Count("push-done"), 0u);  // not yet: the copy is out
  // Check-in is where the abort takes effect: the item becomes done, gives no more packets and
  // reports the push as aborted.
  item.CheckIn(copy);
  EXPECT_EQ(std::unique_ptr<CMessageEnvelope>(item.PopChunk()), nullptr);
  EXPECT_TRUE(item.IsDone());
  ASSERT_EQ(m_owners.Count("push-done"), 1u);
  EXPECT_EQ(m_owners.calls.back().reason, L"aborted");
  EXPECT_FALSE(item.Abort(L"some other file"));
}

// The notify flags of a message and how many error calls each kind of owner must then get.
struct OpenFailureCase {
  uint32_t flags;
  size_t backupErrors;
  size_t syncErrors;
};

TEST_F(ChunkingTest, AnUnopenableFileGivesOneOpenFileFailedErrorUnderTheMessagesId) {
  // The flags choose who is told. With no flag nobody is, yet the error packet must still go to
  // the server.
  const OpenFailureCase cases[] = {{MFLAG_STORE_NOTIFY, 1, 0}, {MFLAG_SYNC_NOTIFY, 0, 1}, {0, 0, 0}};
  for (const OpenFailureCase& c : cases) {
    SCOPED_TRACE(c.flags);
    // The recorder is shared by the cases, so calls from the one before would spoil the counts.
    m_owners.calls.clear();
    CTarvoMessage message = FileMessage("gone.bin", "soon gone", c.flags);
    // Removed only after the message was validated, so the failure comes when the queue opens the
    // file.
    ASSERT_EQ(std::remove(Posix("gone.bin").c_str()), 0);
    COutgoingMessageQueue queue;
    queue.Add(message);
    std::unique_ptr<CMessageEnvelope> error(queue.Next());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_MessageType, cl_error);
    EXPECT_EQ(error->m_MessageId, message.GetMessageId());
    EXPECT_NE(Bytes(error->m_Packet).find("OPEN_FILE_FAILED"), std::string::npos);
    EXPECT_EQ(std::unique_ptr<CMessageEnvelope>(queue.Next()), nullptr);
    EXPECT_EQ(m_owners.Count("backup-error"), c.backupErrors);
    EXPECT_EQ(m_owners.Count("sync-error"), c.syncErrors);
    // The owners get a different text from the OPEN_FILE_FAILED code in the packet.
    for (const OwnerCall& call : m_owners.calls) EXPECT_EQ(call.reason, L"file unavailable");
  }
}

TEST_F(ChunkingTest, ReadyEnvelopesGoFirstAndTwoFilesAlternatePacketByPacket) {
  COutgoingMessageQueue queue;
  CTarvoMessage a = FileMessage("a.bin", NoiseBytes(3 * g_ChunkBufferSize, 1));
  CTarvoMessage b = FileMessage("b.bin", NoiseBytes(3 * g_ChunkBufferSize, 2));
  queue.Add(a);
  queue.Add(b);
  CTarvoMessage plain(cl_ok);
  plain.SetPayloadText(L"OK");
  plain.Validate();
  // Added last but expected first, since it is ready to send and needs no chunking.
  queue.Add(plain);
  std::unique_ptr<CMessageEnvelope> first(queue.Next());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->m_MessageType, cl_ok);
  auto rest = Drain(queue, 2);
  // Each file gives five packets: its message, three chunks and the end packet.
  ASSERT_EQ(rest.size(), 10u);
  for (size_t i = 0; i < rest.size(); ++i) {
    // Even positions belong to the first file and odd ones to the second, through to their end
    // packets, so neither file waits for the other to finish.
    EXPECT_EQ(rest[i]->m_Memo.empty() ? std::wstring() : rest[i]->m_Memo, (i % 2 == 0 ? a : b).GetMemo()) << i;
  }
}

TEST_F(ChunkingTest, SerialsRestartAtOneAfterClearAndRefillsStop) {
  CChunkingQueue queue;
  ASSERT_TRUE(queue.Add(FileMessage("one.bin", NoiseBytes(60 * g_ChunkBufferSize, 9))));
  ASSERT_TRUE(queue.Add(FileMessage("two.bin", NoiseBytes(60 * g_ChunkBufferSize, 8))));
  std::vector<CMessageEnvelope> unsent;
  // Clear drops both files and also leaves the disconnect event set, which makes refills return
  // false until it is reset.
  queue.Clear(unsent);
  EXPECT_FALSE(queue.Refill(1));  // the disconnect event is set
  queue.ResetDisconnectEvent();
  EXPECT_EQ(queue.NextChunk(), nullptr);
  // After Clear the numbering starts again, so this third file gets serial 1: Refill(1) finds it,
  // while Refill(2) has no item to work on.
  ASSERT_TRUE(queue.Add(FileMessage("three.bin", NoiseBytes(60 * g_ChunkBufferSize, 7))));
  EXPECT_TRUE(queue.Refill(1));
  EXPECT_FALSE(queue.Refill(2));
  std::unique_ptr<CMessageEnvelope> first(queue.NextChunk());
  ASSERT_NE(first, nullptr);
  // A chunk left over from the cleared files would show up here with another memo.
  EXPECT_EQ(first->m_Memo, L"memo-three.bin");
}

}  // namespace
