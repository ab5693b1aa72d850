#include <gtest/gtest.h>

#include <filesystem>

#include <cstdio>
#include <algorithm>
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
