// Copier threads against real files under the sandbox's C:: the free-space rule at its exact edge (the
// drive's free= setting), a source that grows while it is copied, the read errors that end a copy, are
// taken as its end or are tried again (the layer's fault injection), the copy's bytes, MD5 and times,
// what each push kind makes of a failure, and a thread's life from its start to freeing itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <fstream>
#include <vector>
#include <condition_variable>
#include <mutex>

#include "Core/LongPath.h"
#include "Core/MD5.h"
#include "PushTestSupport.h"
#include "transfer/push/CopierThread.h"
#include "platform_settings.h"
#include "win_error.h"

namespace tarvo::test {
namespace {

// Records what a copier tells its owner; the manager's part is played by the test.
class CopierOwner : public IPushCopyOwner {
 public:
  void OnCopyProgress(const std::wstring&, int percent) override {
    percents.push_back(percent);
    if (onProgress) onProgress();
  }
  void OnDeltaProgress(const std::wstring&, int) override {}
  void OnThreadStarted(CCopierThread*) override { Note([&] { ++started; }); }
  // As the manager does: the thread leaves the table and frees itself once it has returned.
  void OnThreadEnded(CCopierThread* thread) override {
    Note([&] { ++ended; });
    thread->Terminate();
  }
  void StoreItem(const CPushItem& copy) override {
    Note([&] {
      stored = copy;
      ++storedCount;
    });
  }
  template <typename F>
  void Note(F&& change) {
    std::lock_guard<std::mutex> guard(lock);
    change();
    changed.notify_all();
  }
  template <typename P>
  bool WaitFor(P ready) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), ready);
  }

  std::vector<int> percents;
  std::function<void()> onProgress;
  std::mutex lock;
  std::condition_variable changed;
  int started = 0;      // under lock
  int ended = 0;        // under lock
  int storedCount = 0;  // under lock
  CPushItem stored;     // under lock
};

// DoCopyFile run on the test's own thread.
class DirectCopier : public CCopierThread {
 public:
  DirectCopier(ICopierThreadCallback* owner, const std::wstring& source, const std::wstring& destination)
      : CCopierThread("TestCopy", owner, source, source, destination) {}

 protected:
  void DoCopy() override {}
};

// The push kinds with their copy job callable on the test's thread, and their end observable.
template <typename Kind>
class ExposedKind : public Kind {
 public:
  using Kind::Kind;
  ~ExposedKind() override {
    if (onFreed) onFreed();
  }
  void RunCopyHere() { this->DoCopy(); }
  std::function<void()> onFreed;
};

std::string Md5Hex(const std::string& bytes) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
  unsigned char digest[16];
  MD5Final(digest, &context);
  return MD5DigestToHex(digest);
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) % 251);
  return bytes;
}

const wchar_t* const kSource = L"C:\\Docs\\report.bin";
const wchar_t* const kCopy = L"C:\\push-cache\\0123456789abcdef0123456789abcdef";

class CopierThreadTest : public PushTest {
 protected:
  void TearDown() override {
    platform::test::ClearFaults();
    SetFreeBytes("");
    PushTest::TearDown();
  }
  // Drive C: reports the bytes as free ("" for what the file system has).
  void SetFreeBytes(const std::string& bytes) {
    setenv("TARVO_DRIVE_C", (Box().DriveC() + (bytes.empty() ? "" : ";free=" + bytes)).c_str(), 1);
    platform::ReloadSettings();
  }
  std::string StatusOf(CCopierThread& thread) {
    std::wstring text;
    thread.GetStatus(text);
    return _W2S(text);
  }
  CopierOwner owner;
};

TEST_F(CopierThreadTest, TheCopyWantsTheFilesSizeAndHalfAGigabyteFreeOnTheCachesVolume) {
  const std::string bytes = Pattern(100000);
  MakeFileAt(kSource, bytes);
  const int64_t edge = 100000 + CCopierThread::kFreeSpaceReserve;
  struct Row {
    int64_t freeBytes;
    int result;
  };
  for (const Row& row : {Row{edge - 1, CCopierThread::kNoDiskSpace}, Row{edge, CCopierThread::kCopied}}) {
    SetFreeBytes(std::to_string(row.freeBytes));
    DirectCopier copier(&owner, kSource, kCopy);
    std::wstring md5;
    EXPECT_EQ(copier.DoCopyFile(md5), row.result) << row.freeBytes;
    EXPECT_EQ(ExistsOnDisk(kCopy), row.result == CCopierThread::kCopied) << row.freeBytes;
  }
  EXPECT_TRUE(Logged("COP Free Disk Space: 512.1 MB"));
}

TEST_F(CopierThreadTest, AGoodCopyHasTheSourcesBytesMd5AndTimes) {
  const std::string bytes = Pattern(300000);
  MakeFileAt(kSource, bytes);
  struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};  // access, write
  ASSERT_EQ(utimensat(AT_FDCWD, PosixOfWin(kSource).c_str(), times, 0), 0);
  DirectCopier copier(&owner, kSource, kCopy);
  std::wstring md5;
  ASSERT_EQ(copier.DoCopyFile(md5), CCopierThread::kCopied);
  EXPECT_EQ(_W2S(md5), Md5Hex(bytes));
  struct stat copied {};  // before reading the copy, which moves its access time
  ASSERT_EQ(stat(PosixOfWin(kCopy).c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(copied.st_atim.tv_sec, 1000000000);
  EXPECT_TRUE(BytesOf(kCopy) == bytes);
  // The push cache holds copies of the user's files: only its owner lists and reads it.
  EXPECT_EQ(std::filesystem::status(std::filesystem::path(PosixOfWin(kCopy)).parent_path()).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(owner.percents, (std::vector<int>{21, 43, 65, 87})) << "once per whole percent gained";
  EXPECT_EQ(StatusOf(copier), "copy-block");
  EXPECT_TRUE(Logged("COP acquired for backup: C:\\Docs\\report.bin"));

  MakeFileAt(kSource, "");
  DirectCopier empty(&owner, kSource, kCopy);
  EXPECT_EQ(empty.DoCopyFile(md5 = L"x"), CCopierThread::kCopied);
  EXPECT_EQ(md5, L"x") << "an empty file gets no MD5";
  EXPECT_EQ(BytesOf(kCopy), "");
}

// The send of a copy takes the digest its copier made; a later copy of the path withdraws it first.
TEST_F(CopierThreadTest, AGoodCopyOffersItsDigestToItsSendUntilTheNextCopyOfThePath) {
  const std::string bytes = Pattern(3 << 20);
  MakeFileAt(kSource, bytes);
  auto send = [&](std::string& digest) {
    HANDLE file = OpenFileForRead(kCopy, 0);
    CResumableMD5 md5;
    EXPECT_TRUE(md5.StartFile(kCopy, L"out", L"memo", file, nullptr, 0));
    std::vector<BYTE> block(131072);
    for (uint64_t at = 0;;) {
      DWORD read = 0;
      if (!ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &read, nullptr) || read == 0) break;
      md5.SavePoint(at);
      md5.Update(block.data(), read);
      at += read;
    }
    CloseHandle(file);
    digest = _W2S(md5.GetHexDigest());
    return md5.UsesKnownDigest();
  };
  std::string digest;
  {
    DirectCopier copier(&owner, kSource, kCopy);
    std::wstring md5;
    ASSERT_EQ(copier.DoCopyFile(md5), CCopierThread::kCopied);
  }
  EXPECT_TRUE(send(digest));
  EXPECT_EQ(digest, Md5Hex(bytes));
  owner.onProgress = [&] { std::ofstream(PosixOfWin(kSource), std::ios::app) << "more"; };
  DirectCopier failing(&owner, kSource, kCopy);
  std::wstring md5;
  EXPECT_EQ(failing.DoCopyFile(md5), CCopierThread::kFailed);
  MakeFileAt(kCopy, bytes);
  EXPECT_FALSE(send(digest));
  EXPECT_EQ(digest, Md5Hex(bytes));
}

TEST_F(CopierThreadTest, ASourceThatGrowsWhileItIsCopiedEndsTheCopyWithoutAPartialFile) {
  MakeFileAt(kSource, Pattern(300000));
  owner.onProgress = [&] { std::ofstream(PosixOfWin(kSource), std::ios::app) << "more"; };
  DirectCopier copier(&owner, kSource, kCopy);
  std::wstring md5;
  EXPECT_EQ(copier.DoCopyFile(md5), CCopierThread::kFailed);
  EXPECT_EQ(StatusOf(copier), "FileChanged");
  EXPECT_EQ(owner.percents.size(), 1u);
  EXPECT_TRUE(Logged("COP FileChanged -- size changed: C:\\Docs\\report.bin"));
  EXPECT_FALSE(ExistsOnDisk(kCopy));
}

TEST_F(CopierThreadTest, ReadErrorsEndTheCopyAreTakenAsItsEndOrAreTriedAgain) {
  const std::string bytes = Pattern(150000);
  struct Row {
    DWORD error;
    int count;
    int result;
    const char* status;
    bool md5;
  };
  const Row rows[] = {
      {ERROR_LOCK_VIOLATION, 1, CCopierThread::kFailed, "File Locked", false},
      {ERROR_HANDLE_EOF, 1, CCopierThread::kCopied, "constructed", false},
      {ERROR_ACCESS_DENIED, 3, CCopierThread::kCopied, "copy-block", true},
  };
  for (const Row& row : rows) {
    MakeFileAt(kSource, bytes);
    platform::test::ClearFaults();
    platform::test::InjectFault(PosixOfWin(kSource), "ReadFile", row.error, row.count);
    DirectCopier copier(&owner, kSource, kCopy);
    std::wstring md5;
    EXPECT_EQ(copier.DoCopyFile(md5), row.result) << row.error;
    EXPECT_EQ(StatusOf(copier), row.status) << row.error;
    EXPECT_EQ(!md5.empty(), row.md5) << row.error;
    if (row.md5) {
      EXPECT_TRUE(BytesOf(kCopy) == bytes) << row.error;
    }
    EXPECT_EQ(ExistsOnDisk(kCopy), row.result == CCopierThread::kCopied) << row.error;
  }
}

TEST_F(CopierThreadTest, ACopyCountsAsCopiedOnlyOnceItsDataAndItsNameAreFlushed) {
  // The copy is written through the cache and flushed once at its end: the file, then its folder.
  const std::string copy = PosixOfWin(kCopy);
  const std::string folder = copy.substr(0, copy.rfind('/'));
  for (const std::string& flushed : {copy, folder}) {
    MakeFileAt(kSource, Pattern(150000));
    platform::test::ClearFaults();
    platform::test::InjectFault(flushed, "FlushFileBuffers", ERROR_DISK_FULL, 1);
    DirectCopier copier(&owner, kSource, kCopy);
    std::wstring md5;
    EXPECT_EQ(copier.DoCopyFile(md5), CCopierThread::kFailed) << flushed;
    EXPECT_EQ(StatusOf(copier), flushed == copy ? "FlushFileBuffers()" : "FlushFolder") << flushed;
    EXPECT_FALSE(ExistsOnDisk(kCopy)) << flushed;
  }
}

TEST_F(CopierThreadTest, EachPushKindTurnsAFailureIntoItsOwnRetryOrError) {
  CPushItem::SetRetryDelay(42);
  const std::wstring missing = L"C:\\Shadow\\gone.bin";
  struct Row {
    bool shadow;
    const char* cause;
    PushState state;
    int64_t calm;
    bool shadowAllowed;
    const char* error;
  };
  const Row rows[] = {
      {false, "locked", PUSH_CALMING, 42, true, ""},
      {true, "locked", PUSH_CALMING, 15, true, ""},
      {true, "missing", PUSH_CALMING, 15, false, ""},
      {false, "space", PUSH_ERROR, 0, true, "NO_DISK_SPACE_TO_COPY"},
  };
  for (const Row& row : rows) {
    MakeFileAt(kSource, Pattern(1000));
    MakeFileAt(kCopy, "stale copy");
    platform::test::ClearFaults();
    SetFreeBytes(std::string(row.cause) == "space" ? "1000" : "");
    if (std::string(row.cause) == "locked")
      platform::test::InjectFault(PosixOfWin(kSource), "ReadFile", ERROR_LOCK_VIOLATION, 1);
    CPushItem item = RequestFor(kSource);
    const std::wstring source = std::string(row.cause) == "missing" ? missing : kSource;
    CPushItem after;
    if (row.shadow) {
      ExposedKind<CShadowCopyThread> thread(nullptr, source, kCopy, item);
      thread.RunCopyHere();
      after = thread.Item();
    } else {
      ExposedKind<CPushCopyThread> thread(nullptr, source, kCopy, item);
      thread.RunCopyHere();
      after = thread.Item();
    }
    EXPECT_EQ(after.State(), row.state) << row.shadow << row.cause;
    if (row.state == PUSH_CALMING) {
      EXPECT_EQ(after.NextTime() - s_pushNow, row.calm) << row.shadow << row.cause;
    }
    EXPECT_EQ(after.IsShadowCopyAllowed(), row.shadowAllowed) << row.shadow << row.cause;
    EXPECT_EQ(_W2S(after.Error()), row.error) << row.shadow << row.cause;
    EXPECT_FALSE(ExistsOnDisk(kCopy)) << "no copy is left in the cache: " << row.shadow << row.cause;
  }
}

TEST_F(CopierThreadTest, AStartedThreadAnnouncesItselfStoresItsItemAndFreesItself) {
  const std::string bytes = Pattern(70000);
  MakeFileAt(kSource, bytes);
  CPushItem item = RequestFor(kSource);
  bool freed = false;  // under owner.lock
  auto* thread = new ExposedKind<CPushCopyThread>(&owner, kSource, kCopy, item);
  thread->onFreed = [&] { owner.Note([&] { freed = true; }); };
  item.StartStandardCopy(thread);
  EXPECT_EQ(item.State(), PUSH_COPYING);
  ASSERT_TRUE(owner.WaitFor([&] { return owner.ended == 1; }));
  {
    std::lock_guard<std::mutex> guard(owner.lock);
    EXPECT_EQ(owner.started, 1);
    ASSERT_EQ(owner.storedCount, 1);
    EXPECT_EQ(owner.stored.State(), PUSH_READY_TO_SEND);
    EXPECT_EQ(owner.stored.CachedFileAsset(), kCopy);
    EXPECT_EQ(_W2S(owner.stored.Md5Digest()), Md5Hex(bytes));
    EXPECT_EQ(owner.stored.PushType(), L"native");
    EXPECT_EQ(owner.stored.CopyThread(), nullptr);
  }
  EXPECT_TRUE(BytesOf(kCopy) == bytes);
  // The thread deletes itself once it has returned; nothing here may touch it any more.
  EXPECT_TRUE(owner.WaitFor([&] { return freed; }));
}

}  // namespace
}  // namespace tarvo::test
