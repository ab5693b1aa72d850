#include <gtest/gtest.h>

#include <filesystem>

#include <cstddef>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "Core/FileTools.h"
#include "Core/LongPath.h"
#include "Core/MD5.h"
#include "Core/RecordFile.h"
#include "Core/StringUtil.h"
#include "config/ResumableMD5.h"
#include "config/TarvoClientSettings.h"

namespace {

using tarvo::test::ConfigTest;

constexpr uint64_t kMiB = 1 << 20;

class ResumableMD5Test : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    m_settings = std::make_unique<TarvoClientSettings>(false);
    m_settings->SetConfigFolder(Win(L"cfg"));
  }
  void TearDown() override {
    for (HANDLE h : m_handles) CloseHandle(h);
    m_settings.reset();
    ConfigTest::TearDown();
  }
  // A file of pseudo-random bytes in the sandbox.
  void MakeFile(const std::string& name, uint64_t size) {
    std::mt19937 random(7);
    std::vector<char> bytes(size);
    for (auto& b : bytes) b = static_cast<char>(random());
    std::ofstream(Posix(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  }
  HANDLE Open(const std::wstring& name) {
    HANDLE h = OpenFileForRead(Win(name), 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    m_handles.push_back(h);
    return h;
  }
  // The MD5 of the file's first bytes as the system tool computes it.
  std::string ToolDigest(const std::string& name, uint64_t count) {
    std::string command = "head -c " + std::to_string(count) + " '" + Posix(name) + "' | md5sum";
    FILE* pipe = popen(command.c_str(), "r");
    char text[64] = {0};
    if (pipe) {
      if (!fgets(text, sizeof(text), pipe)) text[0] = 0;
      pclose(pipe);
    }
    return std::string(text).substr(0, 32);
  }
  // An upload from offset 0 in 64 KiB blocks up to the end offset, as the transfer code drives it.
  void Upload(const std::wstring& key, uint64_t end) {
    CResumableMD5 md5;
    HANDLE h = Open(L"data.bin");
    ASSERT_TRUE(md5.StartFile(Win(L"data.bin"), L"out", key, h, nullptr, 0));
    std::vector<BYTE> block(CResumableMD5::kBufSize);
    for (uint64_t at = 0; at < end; at += block.size()) {
      DWORD read = 0;
      ASSERT_TRUE(ReadFile(h, block.data(), static_cast<DWORD>(block.size()), &read, nullptr));
      md5.SavePoint(at);
      md5.Update(block.data(), read);
    }
  }
  // Writes a history file with the given node offsets (states taken from a real digest of the file).
  void WriteHistory(const std::wstring& key, const std::vector<uint64_t>& offsets) {
    CreateFolderForFile(GetResumeHistoryPath(L"out", key));
    CRecordFile file(true);
    ASSERT_TRUE(file.Open(GetResumeHistoryPath(L"out", key)));
    ResumeFileRecord record{25 * kMiB, 0};
    file.WriteRecord(1, &record, sizeof(record));
    for (uint64_t offset : offsets) {
      ResumeContextNode node;
      node.context = ContextAt(offset);
      node.offset = offset;
      ASSERT_TRUE(file.WriteRecord(2, &node, sizeof(node)));
    }
  }
  // The MD5 context after the first bytes of data.bin up to the offset, hashed once per test: the cases
  // of a test write the same good nodes again and again.
  MD5_CTX ContextAt(uint64_t offset) {
    auto found = m_contexts.find(offset);
    if (found != m_contexts.end()) return found->second;
    MD5_CTX context;
    MD5Init(&context);
    std::ifstream in(Posix("data.bin"), std::ios::binary);
    std::vector<char> piece(kMiB);
    for (uint64_t left = offset; left > 0 && in;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
      in.read(piece.data(), static_cast<std::streamsize>(want));
      const size_t got = static_cast<size_t>(in.gcount());
      MD5Update(&context, reinterpret_cast<const unsigned char*>(piece.data()), static_cast<unsigned>(got));
      left -= got;
    }
    m_contexts.emplace(offset, context);
    return context;
  }

  std::unique_ptr<TarvoClientSettings> m_settings;
  std::vector<HANDLE> m_handles;
  std::map<uint64_t, MD5_CTX> m_contexts;
};

TEST_F(ResumableMD5Test, HistoryPathIsKeyDigestAndDirectionBelowConfigFolder) {
  std::wstring path = GetResumeHistoryPath(L"out", L"memo text");
  EXPECT_EQ(path, Win(L"cfg") + L"\\resume\\" + MD5OfString(L"memo text") + L".dat.out");
  EXPECT_EQ(MD5OfString(L"memo text").size(), 32u);
}

TEST_F(ResumableMD5Test, UploadSavesEveryTenMiBAndResumeHashesOnlyTheRest) {
  MakeFile("data.bin", 26 * kMiB);
  Upload(L"k", 22 * kMiB);
  // Save points at 10 and 20 MiB, none at 0; the history file holds the header and both nodes.
  std::wstring history = GetResumeHistoryPath(L"out", L"k");
  EXPECT_EQ(ReadFileBytes("cfg/resume/" + _W2S(MD5OfString(L"k")) + ".dat.out").size(), 28u + 2 * 108u);
  EXPECT_EQ(std::filesystem::status(Posix("cfg/resume")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all)
      << "the agent's own folder";

  CResumableMD5 md5;
  HANDLE h = Open(L"data.bin");
  ASSERT_TRUE(md5.StartFile(Win(L"data.bin"), L"out", L"k", h, nullptr, 25 * kMiB));
  EXPECT_EQ(_W2S(md5.GetHexDigest()), ToolDigest("data.bin", 25 * kMiB));
  ASSERT_EQ(md5.GetNodes().size(), 2u);
  EXPECT_EQ(md5.GetNodes()[0].offset, 10 * kMiB);
  EXPECT_EQ(md5.GetNodes()[1].offset, 20 * kMiB);
  EXPECT_TRUE(Logged("Using history: offset 0x1400000"));
  EXPECT_TRUE(Logged("rebuilding MD5, bytes to read: 0x500000"));
  // The handle stands at the resume offset; continuing to the end gives the whole file's digest.
  LARGE_INTEGER zero{}, at{};
  ASSERT_TRUE(SetFilePointerEx(h, zero, &at, FILE_CURRENT));
  EXPECT_EQ(static_cast<uint64_t>(at.QuadPart), 25 * kMiB);

  DeleteResumeHistory(L"out", L"k");
  EXPECT_FALSE(FileExistsLong(history));
}

// A writer that hashed the file as it wrote it offers its states; a send of the file from its start takes
// them and gives the digest, save points and history that hashing every byte gives, for block sizes that
// meet the 10 MiB steps and for those that do not, also when asked between its save points.
TEST_F(ResumableMD5Test, AKnownDigestGivesWhatHashingEveryByteGives) {
  const uint64_t size = 23 * kMiB + 777;
  MakeFile("data.bin", size);
  {
    CResumableMD5 writer;
    writer.KeepSteps();
    std::ifstream in(Posix("data.bin"), std::ios::binary);
    std::vector<char> piece(65536);
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
      writer.Update(piece.data(), static_cast<DWORD>(in.gcount()));
    writer.OfferAsKnown(Win(L"data.bin"));
  }
  for (DWORD blockSize : {131072u, 100000u}) {
    SCOPED_TRACE(blockSize);
    struct Run {
      std::wstring digest, middle;
      std::vector<ResumeContextNode> nodes;
      std::string history;
      bool known = false;
    };
    auto send = [&](const std::wstring& key) {
      Run run;
      CResumableMD5 md5;
      HANDLE h = Open(L"data.bin");
      EXPECT_TRUE(md5.StartFile(Win(L"data.bin"), L"out", key, h, nullptr, 0));
      run.known = md5.UsesKnownDigest();
      std::vector<BYTE> block(blockSize);
      for (uint64_t at = 0;;) {
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(h, block.data(), blockSize, &read, nullptr));
        if (read == 0) break;
        md5.SavePoint(at);
        // A copy as the chunking queue makes at every refill.
        CResumableMD5 copy;
        copy = md5;
        copy.Update(block.data(), read);
        md5 = copy;
        at += read;
        if (at / blockSize == 120) run.middle = md5.GetHexDigest();
      }
      run.digest = md5.GetHexDigest();
      run.nodes = md5.GetNodes();
      run.history = ReadFileBytes("cfg/resume/" + _W2S(MD5OfString(key)) + ".dat.out");
      return run;
    };
    const Run known = send(L"known");
    ForgetKnownDigest(Win(L"data.bin"));
    const Run hashed = send(L"hashed");
    EXPECT_TRUE(known.known);
    EXPECT_FALSE(hashed.known);
    EXPECT_EQ(_W2S(known.digest), ToolDigest("data.bin", size));
    EXPECT_EQ(_W2S(known.middle), ToolDigest("data.bin", 120ull * blockSize));
    // The same nodes (a context's buffer past its unprocessed bytes is left over from earlier input).
    EXPECT_EQ(known.history.size(), hashed.history.size());
    ASSERT_EQ(known.nodes.size(), 2u);
    ASSERT_EQ(hashed.nodes.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const MD5_CTX& a = known.nodes[i].context;
      const MD5_CTX& b = hashed.nodes[i].context;
      EXPECT_EQ(known.nodes[i].offset, hashed.nodes[i].offset);
      EXPECT_EQ(std::memcmp(&a, &b, offsetof(MD5_CTX, buffer) + known.nodes[i].offset % 64), 0);
    }
    // The known send's history serves a resume.
    CResumableMD5 resumed;
    ASSERT_TRUE(resumed.StartFile(Win(L"data.bin"), L"out", L"known", Open(L"data.bin"), nullptr, 22 * kMiB));
    EXPECT_TRUE(Logged("Using history: offset 0x" + _W2S(UInt64ToWString(known.nodes[1].offset, 16))));
    EXPECT_EQ(_W2S(resumed.GetHexDigest()), ToolDigest("data.bin", 22 * kMiB));
    // Offered again for the next block size.
    CResumableMD5 writer;
    writer.KeepSteps();
    std::ifstream in(Posix("data.bin"), std::ios::binary);
    std::vector<char> all(size);
    in.read(all.data(), static_cast<std::streamsize>(size));
    writer.Update(all.data(), static_cast<DWORD>(size));
    writer.OfferAsKnown(Win(L"data.bin"));
  }
}

// A known digest serves only the file as it was offered, from its start, and only files worth it.
TEST_F(ResumableMD5Test, AKnownDigestServesOnlyTheSameFileFromItsStart) {
  MakeFile("data.bin", 12 * kMiB);
  MakeFile("small.bin", CResumableMD5::kMinimumKnownSize - 1);
  auto offer = [&](const std::wstring& name, uint64_t size) {
    CResumableMD5 writer;
    writer.KeepSteps();
    std::vector<char> bytes(size);
    std::ifstream(Posix(_W2S(name)), std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
    writer.Update(bytes.data(), static_cast<DWORD>(size));
    writer.OfferAsKnown(Win(name));
  };
  auto uses = [&](const std::wstring& name, uint64_t offset) {
    CResumableMD5 md5;
    EXPECT_TRUE(md5.StartFile(Win(name), L"out", name, Open(name), nullptr, offset));
    return md5.UsesKnownDigest();
  };
  offer(L"small.bin", CResumableMD5::kMinimumKnownSize - 1);
  EXPECT_FALSE(uses(L"small.bin", 0));
  offer(L"data.bin", 11 * kMiB);  // fewer bytes than the file has
  EXPECT_FALSE(uses(L"data.bin", 0));
  offer(L"data.bin", 12 * kMiB);
  EXPECT_FALSE(uses(L"data.bin", 5 * kMiB)) << "a resume rebuilds from its history";
  EXPECT_TRUE(uses(L"data.bin", 0));
  // Written again: another last-write time.
  std::filesystem::last_write_time(Posix("data.bin"),
                                   std::filesystem::last_write_time(Posix("data.bin")) + std::chrono::hours(1));
  EXPECT_FALSE(uses(L"data.bin", 0));
  offer(L"data.bin", 12 * kMiB);
  EXPECT_TRUE(uses(L"data.bin", 0));
  ForgetKnownDigest(Win(L"data.bin"));
  EXPECT_FALSE(uses(L"data.bin", 0));
}

TEST_F(ResumableMD5Test, ResumeExactlyAtASavePointReadsNothingAndDropsThatNode) {
  MakeFile("data.bin", 26 * kMiB);
  WriteHistory(L"k", {10 * kMiB, 20 * kMiB});
  CResumableMD5 md5;
  ASSERT_TRUE(md5.StartFile(Win(L"data.bin"), L"out", L"k", Open(L"data.bin"), nullptr, 20 * kMiB));
  EXPECT_EQ(_W2S(md5.GetHexDigest()), ToolDigest("data.bin", 20 * kMiB));
  ASSERT_EQ(md5.GetNodes().size(), 1u);
  EXPECT_EQ(md5.GetSavePointIndex(), 2u);
  EXPECT_TRUE(Logged("rebuilding MD5, bytes to read: 0x0"));
}

TEST_F(ResumableMD5Test, DamagedHistoryMakesAFullRehash) {
  MakeFile("data.bin", 26 * kMiB);
  struct Case {
    const char* name;
    std::string damage;  // appended to a good history of one node; empty: nodes out of order
    const char* logged;
  } cases[] = {
      {"out of order", "", "ERROR IN RESUME FILE -- N.Offset(10485760) lastOffset(20971520)"},
      {"bad magic", std::string("\x12\x34\x00\x00\x02\x00\x00\x00\x6c\x00\x00\x00", 12), "exception: rf - header corruption"},
      {"truncated header", std::string("\x34\x12\x00", 3), "exception: rf - requested bytes not there :("},
      {"missing data", std::string("\x34\x12\x00\x00\x02\x00\x00\x00\x6c\x00\x00\x00", 12), "exception: rf - record data missing"},
      {"huge length", std::string("\x34\x12\x00\x00\x02\x00\x00\x00\xff\xff\xff\x7f", 12), "exception: rf - header corruption"},
      // Records whose payload is shorter than their type's (empty ones too).
      {"empty file record", std::string("\x34\x12\x00\x00\x01\x00\x00\x00\x0c\x00\x00\x00", 12),
       "Check Failed: \"recordData.GetSize() == sizeof(fileRecord)\" @ResumableMD5:321"},
      {"short file record", std::string("\x34\x12\x00\x00\x01\x00\x00\x00\x14\x00\x00\x00" "12345678", 20),
       "Check Failed: \"recordData.GetSize() == sizeof(fileRecord)\" @ResumableMD5:321"},
      {"empty node", std::string("\x34\x12\x00\x00\x02\x00\x00\x00\x0c\x00\x00\x00", 12),
       "Check Failed: \"recordData.GetSize() == sizeof(contextNode)\" @ResumableMD5:334"},
      {"short node", std::string("\x34\x12\x00\x00\x02\x00\x00\x00\x5f\x00\x00\x00", 12) + std::string(83, '\x01'),
       "Check Failed: \"recordData.GetSize() == sizeof(contextNode)\" @ResumableMD5:334"},
  };
  const std::string whole = ToolDigest("data.bin", 25 * kMiB);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.damage.empty()) {
      WriteHistory(L"k", {20 * kMiB, 10 * kMiB});
    } else {
      WriteHistory(L"k", {10 * kMiB});
      std::ofstream(Posix("cfg/resume/" + _W2S(MD5OfString(L"k")) + ".dat.out"), std::ios::binary | std::ios::app)
          << c.damage;
    }
    // The log holds the earlier cases too: each case must add its own lines.
    const char kRehash[] = "rebuilding MD5, bytes to read: 0x1900000";
    const char kFailed[] = "failed to load md5 history: ";
    const size_t reports = CountLogged(c.logged), rehashes = CountLogged(kRehash), failures = CountLogged(kFailed);
    CResumableMD5 md5;
    ASSERT_TRUE(md5.StartFile(Win(L"data.bin"), L"out", L"k", Open(L"data.bin"), nullptr, 25 * kMiB));
    EXPECT_EQ(_W2S(md5.GetHexDigest()), whole);
    EXPECT_EQ(CountLogged(c.logged), reports + 1);
    EXPECT_EQ(CountLogged(kRehash), rehashes + 1) << "the whole 25 MiB are hashed";
    EXPECT_EQ(CountLogged(kFailed), failures + (c.damage.empty() ? 0 : 1));
  }
}

TEST_F(ResumableMD5Test, ResumeBeyondTheEndOfTheFileFails) {
  MakeFile("data.bin", kMiB);
  CResumableMD5 md5;
  EXPECT_FALSE(md5.StartFile(Win(L"data.bin"), L"in", L"k", Open(L"data.bin"), nullptr, 2 * kMiB));
  EXPECT_TRUE(Logged("resume failed 1048576"));
}

TEST_F(ResumableMD5Test, StartAtZeroInvalidHandleAndStopRequest) {
  MakeFile("data.bin", kMiB);
  CResumableMD5 fresh;
  std::wstring empty = fresh.GetHexDigest();
  EXPECT_EQ(_W2S(empty), "d41d8cd98f00b204e9800998ecf8427e");

  CResumableMD5 atZero;
  EXPECT_TRUE(atZero.StartFile(Win(L"data.bin"), L"in", L"k", Open(L"data.bin"), nullptr, 0));
  EXPECT_EQ(atZero.GetHexDigest(), empty);

  CResumableMD5 invalid;
  EXPECT_FALSE(invalid.StartFile(Win(L"data.bin"), L"in", L"k", INVALID_HANDLE_VALUE, nullptr, 0));

  HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CResumableMD5 stopped;
  EXPECT_FALSE(stopped.StartFile(Win(L"data.bin"), L"in", L"k", Open(L"data.bin"), stop, 1000));
  CloseHandle(stop);
}

class RecordFileTest : public tarvo::test::SandboxTest {};

TEST_F(RecordFileTest, WritesAndReadsRecordsIncludingEmptyOnes) {
  CRecordFile out(true);
  EXPECT_FALSE(out.Close());
  ASSERT_TRUE(out.Open(Win(L"r.dat")));
  EXPECT_TRUE(out.WriteRecord(7, "abc", 3));
  EXPECT_TRUE(out.WriteRecord(9, nullptr, 0));
  EXPECT_TRUE(out.Close());
  std::ifstream raw(Posix("r.dat"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("\x34\x12\x00\x00\x07\x00\x00\x00\x0f\x00\x00\x00" "abc"
                               "\x34\x12\x00\x00\x09\x00\x00\x00\x0c\x00\x00\x00", 27));

  CRecordFile in(false);
  ASSERT_TRUE(in.Open(Win(L"r.dat")));
  DWORD type = 0;
  CRawBuffer data;
  ASSERT_TRUE(in.ReadRecord(type, data));
  EXPECT_EQ(type, 7u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.GetData()), data.GetSize()), "abc");
  ASSERT_TRUE(in.ReadRecord(type, data));
  EXPECT_EQ(type, 9u);
  EXPECT_EQ(data.GetSize(), 0u);
  EXPECT_FALSE(in.ReadRecord(type, data));
}

// A new file is written beside the old one: while it is written, and when a write or its flush fails
// (a full disk), the old file is there whole; only a complete new file takes its name.
TEST_F(RecordFileTest, TheOldFileStaysWholeUntilTheNewOneIsComplete) {
  const std::string old("\x34\x12\x00\x00\x01\x00\x00\x00\x0d\x00\x00\x00" "o", 13);
  for (const char* failing : {"WriteFile", "FlushFileBuffers", ""}) {
    WriteFileBytes("h.dat", old);
    CRecordFile out(true);
    ASSERT_TRUE(out.Open(Win(L"h.dat")));
    EXPECT_TRUE(out.WriteRecord(1, "new", 3));
    EXPECT_EQ(ReadFileBytes("h.dat"), old) << "while the new file is written";
    if (*failing) platform::test::InjectFault("*/h.dat.tmp", failing, ERROR_DISK_FULL);
    EXPECT_EQ(out.WriteRecord(2, "more", 4), std::string(failing) != "WriteFile");
    EXPECT_EQ(out.Close(), !*failing) << failing;
    platform::test::ClearFaults();
    EXPECT_EQ(ReadFileBytes("h.dat.tmp"), "<missing>") << failing;
    if (*failing) {
      EXPECT_EQ(ReadFileBytes("h.dat"), old) << failing;
    } else {
      EXPECT_EQ(ReadFileBytes("h.dat").size(), 15u + 16u);
    }
  }
}

}  // namespace
