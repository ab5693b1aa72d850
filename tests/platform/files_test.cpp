// Files on a real file system through the Windows calls: error codes, share modes, I/O, attributes,
// times, listings, moves, copies and the security calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

#include "Sandbox.h"
#include "StringsInternal.h"
#include "platform_settings.h"
#include "sddl.h"
#include "shlwapi.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

// Runs each test in its own sandbox, where a file is reached both as a Windows path and through
// Posix(): C:\f.txt is Posix("f.txt"). Tests build their input on one side and check it on the
// other, so an error in the path mapping shows too. SetUp notes how many handles are open and
// TearDown expects the same number, so a test has to close what it opens. Environment settings
// changed by a test are taken back in TearDown.
class Files : public tarvo::test::SandboxTest {
 protected:
  // The count is taken after the base class has set up, so handles it may leave open belong to the
  // starting number.
  void SetUp() override {
    SandboxTest::SetUp();
    m_handles = platform::test::OpenHandleCount();
  }
  void TearDown() override {
    EXPECT_EQ(platform::test::OpenHandleCount(), m_handles) << "a handle was left open";
    // The environment belongs to the process, so a value left here would reach the next test. The
    // reload has to come after the variables are removed, or a mapped D: would stay in the
    // settings.
    unsetenv("TARVO_DRIVE_D");
    unsetenv("TARVO_ELEVATED");
    platform::ReloadSettings();
    SandboxTest::TearDown();
  }
  // Opens with no security attributes and no template. The caller owns the handle and has to close
  // it, or TearDown reports it.
  HANDLE Open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
  }
  // Clearing the write bits is enough: the read-only attribute is read from the mode.
  void MakeReadOnly(const std::string& relative) { chmod(Posix(relative).c_str(), 0444); }
  // Gives the names in the order the listing hands them out, which the order tests rely on. A
  // search that cannot start gives an empty list, with the last error left for the caller.
  std::vector<std::wstring> List(const wchar_t* pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled in the first entry, so it is stored before the next one is
    // asked for.
    do names.push_back(data.cFileName);
    while (FindNextFileW(h, &data));
    // FindNextFileW returns FALSE at the end and on failure alike; only this code tells that the
    // listing was complete.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(h);
    return names;
  }

 private:
  size_t m_handles = 0;
};

// Each failure as Windows reports it, on real files: the setup, the call, the code.
TEST_F(Files, ErrorCodesOfTheCalls) {
  // The table below shares this one tree: a plain file, a read-only one, a folder with something
  // in it and an empty one.
  WriteFileBytes("f.txt", "data");
  WriteFileBytes("ro.txt", "data");
  MakeReadOnly("ro.txt");
  WriteFileBytes("full/inner.txt", "x");
  fs::create_directories(Posix("empty"));
  // Each call is turned into success or failure, so that opens and BOOL calls fit one table. A
  // missing last name gives 2, a missing folder before it 3. An existing target is 80 from
  // CreateFileW and CopyFileW but 183 from CreateDirectoryW and MoveFileExW. Rows must fail
  // without changing the tree, since later rows use it again.
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"open missing file", [&] { return Open(L"C:\\nope.txt", GENERIC_READ, 0, OPEN_EXISTING) != INVALID_HANDLE_VALUE; }, 2},
      {"open in missing folder", [&] { return Open(L"C:\\no\\f.txt", GENERIC_READ, 0, OPEN_EXISTING) != INVALID_HANDLE_VALUE; }, 3},
      {"create in missing folder", [&] { return Open(L"C:\\no\\f.txt", GENERIC_WRITE, 0, CREATE_NEW) != INVALID_HANDLE_VALUE; }, 3},
      {"truncate missing", [&] { return Open(L"C:\\nope.txt", GENERIC_WRITE, 0, TRUNCATE_EXISTING) != INVALID_HANDLE_VALUE; }, 2},
      {"create new existing", [&] { return Open(L"C:\\F.TXT", GENERIC_WRITE, 0, CREATE_NEW) != INVALID_HANDLE_VALUE; }, 80},
      {"folder without backup semantics", [&] { return Open(L"C:\\empty", GENERIC_READ, 0, OPEN_EXISTING) != INVALID_HANDLE_VALUE; }, 5},
      {"write a read-only file", [&] { return Open(L"C:\\ro.txt", GENERIC_WRITE, 0, OPEN_EXISTING) != INVALID_HANDLE_VALUE; }, 5},
      {"replace a read-only file", [&] { return Open(L"C:\\ro.txt", GENERIC_WRITE, 0, CREATE_ALWAYS) != INVALID_HANDLE_VALUE; }, 5},
      {"delete read-only", [&] { return DeleteFileW(L"C:\\ro.txt"); }, 5},
      {"delete folder", [&] { return DeleteFileW(L"C:\\empty"); }, 5},
      {"delete missing", [&] { return DeleteFileW(L"C:\\nope.txt"); }, 2},
      {"delete in missing folder", [&] { return DeleteFileW(L"C:\\no\\nope.txt"); }, 3},
      {"remove full folder", [&] { return RemoveDirectoryW(L"C:\\full"); }, 145},
      {"remove a file as folder", [&] { return RemoveDirectoryW(L"C:\\f.txt"); }, 267},
      {"remove missing folder", [&] { return RemoveDirectoryW(L"C:\\nope"); }, 2},
      {"create existing folder", [&] { return CreateDirectoryW(L"C:\\EMPTY", nullptr); }, 183},
      {"create folder without parent", [&] { return CreateDirectoryW(L"C:\\no\\sub", nullptr); }, 3},
      {"move onto existing", [&] { return MoveFileExW(L"C:\\f.txt", L"C:\\ro.txt", 0); }, 183},
      {"replace a folder", [&] { return MoveFileExW(L"C:\\f.txt", L"C:\\empty", MOVEFILE_REPLACE_EXISTING); }, 5},
      {"replace read-only", [&] { return MoveFileExW(L"C:\\f.txt", L"C:\\ro.txt", MOVEFILE_REPLACE_EXISTING); }, 5},
      {"move missing", [&] { return MoveFileExW(L"C:\\nope", L"C:\\x", 0); }, 2},
      {"move into missing folder", [&] { return MoveFileExW(L"C:\\f.txt", L"C:\\no\\x", 0); }, 3},
      {"copy fail-if-exists", [&] { return CopyFileW(L"C:\\f.txt", L"C:\\ro.txt", TRUE); }, 80},
      {"copy over read-only", [&] { return CopyFileW(L"C:\\f.txt", L"C:\\ro.txt", FALSE); }, 5},
      {"copy missing", [&] { return CopyFileW(L"C:\\nope.txt", L"C:\\x.txt", FALSE); }, 2},
      {"attributes of missing", [&] { return GetFileAttributesW(L"C:\\nope") != INVALID_FILE_ATTRIBUTES; }, 2},
  };
  for (const auto& c : cases) {
    // Reset for each row, so a call that fails without setting a code cannot pass on the code of
    // the row before.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // The refused replace, move and copy calls must not have emptied or changed either file on their
  // way to failing.
  EXPECT_EQ(ReadFileBytes("f.txt"), "data");
  EXPECT_EQ(ReadFileBytes("ro.txt"), "data");
}

// OPEN_ALWAYS and CREATE_ALWAYS succeed whether or not the file was there; the last error tells
// which: 0 for a file just made, ERROR_ALREADY_EXISTS for one found. Callers read it after a
// success, so it has to be set then too.
TEST_F(Files, DispositionsAndTheirLastError) {
  HANDLE h = Open(L"C:\\n.txt", GENERIC_WRITE, 0, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 0u);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "12345", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  CloseHandle(h);
  // The second open finds the file and has to keep its content: the five bytes are still there
  // after the close. CREATE_ALWAYS below reports the same code but empties the file.
  h = Open(L"C:\\n.txt", GENERIC_WRITE, 0, OPEN_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  EXPECT_EQ(ReadFileBytes("n.txt"), "12345");
  h = Open(L"C:\\n.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  EXPECT_EQ(ReadFileBytes("n.txt"), "");
  // Filled again, because the file is already empty and a truncation would not show.
  WriteFileBytes("n.txt", "abc");
  h = Open(L"C:\\n.txt", GENERIC_WRITE, 0, TRUNCATE_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(ReadFileBytes("n.txt"), "");
  // A success that Windows does not report keeps the code that was there.
  SetLastError(1234);
  h = Open(L"C:\\n.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_EQ(GetLastError(), 1234u);
  CloseHandle(h);
  // A read-only file still opens for reading; a folder with backup semantics.
  MakeReadOnly("n.txt");
  h = Open(L"C:\\n.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  h = Open(L"C:\\home", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  // A folder flushes its entries only when opened for writing, as on Windows.
  EXPECT_FALSE(FlushFileBuffers(h));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  h = Open(L"C:\\home", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  // Delete on close.
  h = Open(L"C:\\gone.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The name stays visible while the handle is open; closing the last handle is what removes the
  // file.
  EXPECT_TRUE(PathFileExistsW(L"C:\\gone.txt"));
  CloseHandle(h);
  EXPECT_FALSE(PathFileExistsW(L"C:\\gone.txt"));
}

TEST_F(Files, ADescriptorGrantingOnlyTheOwnerMakesANewFileOwnerOnly) {
  // A file that cannot be looked up gives 01000. That lies outside the 0777 mask, so it cannot be
  // mistaken for the mode of a file that exists.
  auto modeOf = [&](const char* name) {
    struct stat st {};
    return stat(Posix(name).c_str(), &st) == 0 ? st.st_mode & 0777 : 01000u;
  };
  // Makes a descriptor from its text form and passes it to CreateFileW. The descriptor is
  // allocated by the conversion and only needed during the call, so it is freed before the result
  // is looked at, on success and failure alike.
  auto create = [&](const wchar_t* path, const wchar_t* text, DWORD disposition) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, &security, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(descriptor);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  };
  // Fixes the umask, so the modes expected below do not depend on the shell that started the
  // tests. It is process-wide and is put back at the end.
  const mode_t mask = umask(022);
  // Only the owner (OW) and the system account (SY) are granted access. That leaves nothing for
  // group and others, so the mode is 0600 and not the 0644 that the umask would allow.
  ASSERT_TRUE(create(L"C:\\own.txt", L"D:P(A;;GA;;;OW)(A;;GA;;;SY)", CREATE_NEW));
  EXPECT_EQ(modeOf("own.txt"), 0600u);
  // WD is everyone, so this descriptor is not owner-only and the file gets the ordinary mode: 0666
  // without 022 is 0644.
  ASSERT_TRUE(create(L"C:\\all.txt", L"D:(A;;GA;;;OW)(A;;GA;;;WD)", CREATE_NEW));
  EXPECT_EQ(modeOf("all.txt"), 0644u);
  // The descriptor applies to a file being made: an existing one keeps its mode.
  ASSERT_TRUE(create(L"C:\\all.txt", L"D:P(A;;GA;;;OW)", OPEN_EXISTING));
  EXPECT_EQ(modeOf("all.txt"), 0644u);
  // Something that is no descriptor is refused, and nothing is made.
  int notADescriptor[4] = {};
  SECURITY_ATTRIBUTES bad{sizeof(SECURITY_ATTRIBUTES), notADescriptor, FALSE};
  EXPECT_EQ(CreateFileW(L"C:\\bad.txt", GENERIC_WRITE, 0, &bad, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // 01000 is the lookup's answer for no file: the bad descriptor was refused before anything was
  // created.
  EXPECT_EQ(modeOf("bad.txt"), 01000u);
  umask(mask);
}

// An open is checked both ways: the access it asks for against what existing handles share, and
// the access they hold against what it shares itself. Deletes and moves are measured against the
// open handles too.
TEST_F(Files, ShareModesHoldBetweenOpensInTheProcess) {
  WriteFileBytes("s.txt", "x");
  HANDLE reader = Open(L"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The other spelling names the same file, so share modes have to be kept per file and not per
  // path text. Both opens read and both share reading, so they get along.
  HANDLE second = Open(L"C:\\S.TXT", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
  // The writer shares everything it needs to, but the reader shares only reading, and one refusal
  // is enough.
  EXPECT_EQ(Open(L"C:\\s.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // The new open refuses the existing reader's access: no FILE_SHARE_READ.
  EXPECT_EQ(Open(L"C:\\s.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Open(L"C:\\s.txt", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadFileBytes("s.txt"), "x");  // the refused CREATE_ALWAYS truncated nothing
  // Deleting needs FILE_SHARE_DELETE from the handles that are open, and the reader did not give
  // it. The move below fails for the same reason, since it takes the name away.
  EXPECT_FALSE(DeleteFileW(L"C:\\s.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileExW(L"C:\\s.txt", L"C:\\t.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Closing the reader takes its share mode out of the reckoning, so the next open starts fresh.
  CloseHandle(reader);

  // With all three kinds shared on both handles, reading, writing and deleting can overlap: the
  // delete succeeds while both are still open.
  HANDLE shared = Open(L"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  ASSERT_NE(shared, INVALID_HANDLE_VALUE);
  HANDLE writer = Open(L"C:\\s.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeleteFileW(L"C:\\s.txt"));
  CloseHandle(writer);
  CloseHandle(shared);
}

// One handle is followed through a chain of steps in which each expected value depends on the
// pointer and size left by the step before. The content goes from "hello" to "helLO!" and ends as
// "he".
TEST_F(Files, ReadWriteAndFilePointer) {
  HANDLE h = Open(L"C:\\io.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  // The write leaves the pointer at 5, the end of the file, so the plain read that follows has
  // nothing to return.
  ASSERT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
  char buffer[16] = {};
  // At the end a plain read is TRUE with 0 bytes.
  EXPECT_TRUE(ReadFile(h, buffer, sizeof(buffer), &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  EXPECT_TRUE(ReadFile(h, buffer, sizeof(buffer), &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "hello");
  // Positioned: inside, then at the end (38).
  OVERLAPPED ov = {};
  // The offset in the OVERLAPPED, not the file pointer, says where to read: 3 bytes from offset 1
  // of "hello" are "ell".
  ov.Offset = 1;
  EXPECT_TRUE(ReadFile(h, buffer, 3, &n, &ov));
  EXPECT_EQ(std::string(buffer, n), "ell");
  // Offset 5 is the end of the file. A positioned read fails there with ERROR_HANDLE_EOF, while
  // the plain read above returned TRUE with 0 bytes; read loops have to know which form they use.
  ov.Offset = 5;
  EXPECT_FALSE(ReadFile(h, buffer, 3, &n, &ov));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  // Writing 3 bytes at offset 3 overwrites "lo" and adds one byte: "helLO!", size 6.
  ov.Offset = 3;
  EXPECT_TRUE(WriteFile(h, "LO!", 3, &n, &ov));
  LARGE_INTEGER size;
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 6);
  LARGE_INTEGER move;
  // Four back from the end of 6 bytes is position 2. SetEndOfFile cuts at the pointer, so this
  // seek decides that "he" is what remains.
  move.QuadPart = -4;
  LARGE_INTEGER at;
  EXPECT_TRUE(SetFilePointerEx(h, move, &at, FILE_END));
  EXPECT_EQ(at.QuadPart, 2);
  EXPECT_TRUE(SetEndOfFile(h));
  // Starts at a value that is not the answer, so the 0 below proves the high half was written.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 2u);
  EXPECT_EQ(high, 0u);
  // From position 2 this would lead to -8. The seek has to be refused with its own code, not
  // clamped to the start.
  move.QuadPart = -10;
  EXPECT_FALSE(SetFilePointerEx(h, move, &at, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  EXPECT_EQ(ReadFileBytes("io.bin"), "he");

  // A handle without read access cannot read, one without write cannot write.
  h = Open(L"C:\\io.bin", GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_FALSE(ReadFile(h, buffer, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  h = Open(L"C:\\io.bin", GENERIC_READ, 0, OPEN_EXISTING);
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  // A closed handle is no longer known. No other handle may be opened in between, or its value
  // might be the same one.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A read through a no-buffering handle takes the pages that are cached already (a file just written,
// as the push copier leaves its copy) and leaves none of what it read in the cache.
TEST_F(Files, ANoBufferingReadTakesCachedPagesAndLeavesNoneItReadBehind) {
  // 8 MiB is 64 reads of the 128 KiB buffer used below, enough to tell the half that was read from
  // the half that was not.
  const size_t size = 8 << 20;
  WriteFileBytes("cached.bin", std::string(size, 'x'));
  const int fd = open(Posix("cached.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fsync(fd), 0);  // clean pages: those the kernel may drop
  const size_t pages = size / static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Counts the pages of the file in the page cache. mincore reports on a mapping without touching
  // its pages, so asking does not load them; the low bit of each byte says resident. If mapping or
  // asking fails the count is 0.
  auto resident = [&] {
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    std::vector<unsigned char> in(pages);
    const bool asked = map != MAP_FAILED && mincore(map, size, in.data()) == 0;
    if (map != MAP_FAILED) munmap(map, size);
    size_t count = 0;
    for (unsigned char c : in) count += asked && (c & 1);
    return count;
  };
  // The test can only show something if the written pages are cached to begin with. The descriptor
  // is closed first, because GTEST_SKIP leaves the function.
  if (resident() != pages) {
    close(fd);
    GTEST_SKIP() << "this file system does not keep the file's pages cached";
  }
  HANDLE h = Open(L"C:\\cached.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(resident(), pages) << "opening drops nothing";
  std::vector<char> buffer(131072);
  DWORD n = 0;
  // The first 32 reads cover half of the file. Asking for n > 0 keeps an early end of file from
  // making this an endless loop.
  for (size_t read = 0; read < size / 2; read += n)
    ASSERT_TRUE(ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0);
  // The half not read yet stays; what was read goes (but for what lies with the read's end).
  EXPECT_GE(resident(), pages / 2);
  // The margin is a quarter of the file: with 4 KiB pages there are 2048, so between 1024 and 1536
  // may still be cached. Leaving everything cached would give 2048 and fail.
  EXPECT_LE(resident(), pages / 2 + pages / 4);
  // Reads on until a read comes back short. The size is a whole number of buffers, so the last
  // full read is followed by one of 0 bytes, which ends the loop.
  do ASSERT_TRUE(ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr));
  while (n == buffer.size());
  EXPECT_EQ(resident(), 0u);
  CloseHandle(h);
  close(fd);
}

// Attributes come from several places: the write bits of the mode, a leading dot, the kind of
// entry, and a word stored with the file. The test first checks files with nothing stored, then
// what changes once a word is set.
TEST_F(Files, AttributesFromModeNameLinkAndTheStoredWord) {
  WriteFileBytes("plain.txt", "x");
  WriteFileBytes(".dot", "x");
  fs::create_directories(Posix("dir"));
  fs::create_symlink(Posix("dir"), Posix("link"));
  // Nothing has been stored yet, so these are the defaults: a file is ARCHIVE, a leading dot adds
  // HIDDEN, and a link to a folder shows both DIRECTORY and REPARSE_POINT.
  EXPECT_EQ(GetFileAttributesW(L"C:\\plain.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(L"C:\\.dot"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributesW(L"C:\\dir"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(L"C:\\link"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);

  // Setting replaces the whole set and does not add to it: ARCHIVE, which was there by default, is
  // gone afterwards.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\plain.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(GetFileAttributesW(L"C:\\plain.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // READONLY also has to reach the mode, so that native programs respect it: the write bits of
  // owner, group and others are all cleared.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\plain.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesW(L"C:\\plain.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  struct stat st;
  stat(Posix("plain.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  // NORMAL gives the owner's write bit back. It reads back as NORMAL and not as the default
  // ARCHIVE, so a stored word that holds no attributes differs from no stored word.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\plain.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(L"C:\\plain.txt"), FILE_ATTRIBUTE_NORMAL);
  stat(Posix("plain.txt").c_str(), &st);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  // The word is stored where the design says.
  char value[16];
  // getxattr returns the length of the value, so this checks the name of the attribute and its
  // size of 4 bytes. Changing either would lose the attributes of files already marked.
  EXPECT_EQ(getxattr(Posix("plain.txt").c_str(), "user.tarvo.attrib", value, sizeof(value)), 4);

  // Created hidden, through the flags of CreateFileW.
  HANDLE h = CreateFileW(L"C:\\h.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
  stat(Posix("h.txt").c_str(), &st);
  // The file index is the inode number, handed out in two 32-bit halves. Joining them needs the
  // cast first, or the shift by 32 would be done on a 32-bit value.
  EXPECT_EQ((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, st.st_ino);
  CloseHandle(h);

  WIN32_FILE_ATTRIBUTE_DATA data;
  WriteFileBytes("sized.bin", std::string(1000, 'z'));
  ASSERT_TRUE(GetFileAttributesExW(L"C:\\SIZED.BIN", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 1000u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
}

// The change time is the inode's: a rewrite that puts the old write time back still shows in it.
TEST_F(Files, BasicInfoCarriesTheChangeTimeOfTheInode) {
  WriteFileBytes("c.txt", "first");
  HANDLE h = Open(L"C:\\c.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The old write time is what makes the test useful: the inode's change time stays at the
  // present, so the two can no longer be equal by chance.
  FILETIME write{0x5C6E0000u, 0x01CA8A75u};  // 2010-01-01
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &write));
  FILE_BASIC_INFO basic{};
  ASSERT_TRUE(GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic));
  struct stat st;
  ASSERT_EQ(stat(Posix("c.txt").c_str(), &st), 0);
  // Turns a POSIX time into FILETIME units of 100 ns counted from 1601: seconds times 10,000,000,
  // nanoseconds divided by 100, plus the distance between 1601 and 1970. For 2010-01-01 that is
  // 1262304000 s, giving 129067776000000000.
  const auto units = [](const struct timespec& t) {
    return static_cast<LONGLONG>(t.tv_sec) * 10000000 + t.tv_nsec / 100 + 116444736000000000LL;
  };
  EXPECT_EQ(basic.ChangeTime.QuadPart, units(st.st_ctim));
  EXPECT_EQ(basic.LastWriteTime.QuadPart, units(st.st_mtim));
  EXPECT_EQ(basic.LastWriteTime.QuadPart, static_cast<LONGLONG>((uint64_t{write.dwHighDateTime} << 32) | write.dwLowDateTime));
  EXPECT_EQ(basic.FileAttributes, GetFileAttributesW(L"C:\\c.txt"));
  // A listing hands out the same change time, from its own look at the entry: a listing of the folder,
  // one below a folder and the look-up of the one name.
  for (const wchar_t* pattern : {L"C:\\*", L"C:\\c.txt"}) {
    // Runs both patterns through both ways of starting a search, four listings in all, since the
    // change time has to be right in each.
    for (const bool below : {false, true}) {
      WIN32_FIND_DATAW data;
      HANDLE find = below ? platform::FindFirstFileBelowW(nullptr, pattern, &data) : FindFirstFileW(pattern, &data);
      ASSERT_NE(find, INVALID_HANDLE_VALUE);
      while (std::wstring(data.cFileName) != L"c.txt") ASSERT_TRUE(FindNextFileW(find, &data));
      // The change time has no field in WIN32_FIND_DATAW, so it is asked from the find handle and
      // belongs to the entry returned last. That is why the loop above stops exactly at c.txt.
      LARGE_INTEGER listed{};
      EXPECT_TRUE(platform::FindChangeTime(find, listed));
      EXPECT_EQ(listed.QuadPart, basic.ChangeTime.QuadPart) << (below ? "below, " : "") << (pattern[3] == L'*' ? "listing" : "one name");
      FindClose(find);
    }
  }
  LARGE_INTEGER none{};
  EXPECT_FALSE(platform::FindChangeTime(h, none)) << "a file's handle is no listing";
  // Only the basic class, into a buffer that holds it.
  EXPECT_FALSE(GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic - 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The buffer is large enough this time, so only the class can be the reason for the refusal.
  EXPECT_FALSE(GetFileInformationByHandleEx(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(1), &basic, sizeof basic));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(h);
}

TEST_F(Files, TimesRoundTripAndSurviveACopy) {
  WriteFileBytes("t.txt", "x");
  HANDLE h = Open(L"C:\\t.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 2001-02-03 and 2010-01-01 as FILETIME.
  FILETIME creation{0x403F8000u, 0x01C08D74u};
  // Write and creation time are set to different dates, so one stored in the place of the other
  // would be noticed.
  FILETIME write{0x5C6E0000u, 0x01CA8A75u};
  EXPECT_TRUE(SetFileTime(h, &creation, nullptr, &write));
  FILETIME c2, a2, w2;
  EXPECT_TRUE(GetFileTime(h, &c2, &a2, &w2));
  EXPECT_EQ(c2.dwLowDateTime, creation.dwLowDateTime);
  EXPECT_EQ(c2.dwHighDateTime, creation.dwHighDateTime);
  EXPECT_EQ(w2.dwLowDateTime, write.dwLowDateTime);
  EXPECT_EQ(w2.dwHighDateTime, write.dwHighDateTime);
  CloseHandle(h);
  struct stat st;
  stat(Posix("t.txt").c_str(), &st);
  // Checks the write time natively as well: a round trip through the same conversion could hide an
  // error made in both directions.
  EXPECT_EQ(st.st_mtim.tv_sec, 1262304000);  // 2010-01-01 00:00:00 UTC

  // Set before the copy, so the target has to receive hidden, read-only and both times. The times
  // must arrive even though the finished copy has no write bits.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\t.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CopyFileW(L"C:\\t.txt", L"C:\\copy.txt", TRUE));
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(L"C:\\copy.txt", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(data.ftCreationTime.dwLowDateTime, creation.dwLowDateTime);
  EXPECT_EQ(data.ftCreationTime.dwHighDateTime, creation.dwHighDateTime);
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, write.dwLowDateTime);
  EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, write.dwHighDateTime);
  EXPECT_EQ(ReadFileBytes("copy.txt"), "x");
}

TEST_F(Files, ListingOrderDotsAndPatterns) {
  // Made in an order that is not the expected one, with mixed case, so the listing cannot pass by
  // handing out names as they were created.
  for (const char* name : {"b.txt", "A.txt", "c.TXT", "_u.txt", "Z.txt", "~x"}) WriteFileBytes(std::string("d/") + name, "x");
  fs::create_directories(Posix("d/sub"));
  WriteFileBytes("d/bad:name.txt", "x");  // cannot be a Windows name: not listed
  // Names compare in upper case: "b" counts as 0x42 and so falls between "A" and "c", while "_"
  // (0x5F) and "~" (0x7E) come after "Z" (0x5A).
  EXPECT_EQ(List(L"C:\\d\\*"), (std::vector<std::wstring>{L".", L"..", L"A.txt", L"b.txt", L"c.TXT", L"sub",
                                                           L"Z.txt", L"_u.txt", L"~x"}));
  EXPECT_EQ(List(L"C:\\D\\*.TXT"), (std::vector<std::wstring>{L"A.txt", L"b.txt", L"c.TXT", L"Z.txt", L"_u.txt"}));
  // The pattern *.* also matches names without a dot, such as "sub" and "~x": seven names plus "."
  // and ".." make 9.
  EXPECT_EQ(List(L"C:\\d\\*.*").size(), 9u);
  // The question mark stands for exactly one character, so "_u.txt" with its two is left out.
  EXPECT_EQ(List(L"C:\\d\\?.txt"), (std::vector<std::wstring>{L"A.txt", L"b.txt", L"c.TXT", L"Z.txt"}));
  // One name, found in its on-disk case.
  EXPECT_EQ(List(L"C:\\D\\B.TXT"), (std::vector<std::wstring>{L"b.txt"}));
  // The root of a drive has no "." and "..".
  std::vector<std::wstring> root = List(L"C:\\*");
  // Checked before root[0] is read, which would be out of range for an empty list.
  ASSERT_FALSE(root.empty());
  EXPECT_NE(root[0], L".");

  WIN32_FIND_DATAW data;
  // A missing name and a pattern without a match both give 2; only a missing folder gives 3. A
  // path ending in a backslash has no name to look for, so it is 2 even where the folder exists.
  struct Case {
    const wchar_t* pattern;
    DWORD error;
  } cases[] = {
      {L"C:\\d\\*.none", ERROR_FILE_NOT_FOUND},
      {L"C:\\d\\missing.txt", ERROR_FILE_NOT_FOUND},
      {L"C:\\nowhere\\*", ERROR_PATH_NOT_FOUND},
      {L"C:\\d\\", ERROR_FILE_NOT_FOUND},
      {L"C:\\d\\sub\\", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindFirstFileW(c.pattern, &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error) << platform::WideToUtf8(c.pattern, wcslen(c.pattern));
  }
  // Without a wildcard or a closing backslash the search finds the folder itself as one entry, not
  // its content.
  HANDLE h = FindFirstFileW(L"C:\\d\\sub", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(data.cAlternateFileName[0], L'\0');
  EXPECT_TRUE(FindClose(h));
  // The first FindClose ended the handle, so a second one has to fail and leave other searches
  // alone.
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A listing of every name gives the identity of the folder it read, the one its handle has; a drive's
// root (no "."), one name and a handle that is no listing give none.
TEST_F(Files, AListingKnowsTheIdentityOfTheFolderItRead) {
  WriteFileBytes("d/sub/f.txt", "data");
  // Access 0 is enough to ask for the identity, and FILE_FLAG_BACKUP_SEMANTICS is what lets
  // CreateFileW open a folder.
  HANDLE folder = Open(L"C:\\d\\sub", 0, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(folder, &info));
  const uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  DWORD volume = 0;
  uint64_t found = 0;
  EXPECT_FALSE(platform::FindFolderIdentity(folder, volume, found)) << "a file handle";
  CloseHandle(folder);
  WIN32_FIND_DATAW data;
  for (const wchar_t* pattern : {L"C:\\d\\sub\\*", L"C:\\d\\sub\\*.*"}) {
    // The listing owns its find handle and gives it up at the end of each round; TearDown would
    // count one left open.
    platform::ScopedFindHandle listing(FindFirstFileW(pattern, &data));
    ASSERT_TRUE(listing.IsValid());
    // Volume and index are compared together below, because an inode number is only unique within
    // one volume.
    ASSERT_TRUE(platform::FindFolderIdentity(listing.Get(), volume, found));
    EXPECT_EQ(volume, info.dwVolumeSerialNumber);
    EXPECT_EQ(found, index);
  }
  for (const wchar_t* pattern : {L"C:\\*", L"C:\\d\\sub\\f.txt"}) {
    platform::ScopedFindHandle listing(FindFirstFileW(pattern, &data));
    ASSERT_TRUE(listing.IsValid());
    EXPECT_FALSE(platform::FindFolderIdentity(listing.Get(), volume, found));
  }
}

// A folder whose records take several reads of the folder is listed whole, each entry once and in
// name order; a name lookup in another folder between two listings finds its case variant as before.
TEST_F(Files, AFolderOfManyReadsIsListedWhole) {
  fs::create_directories(Posix("many"));
  std::vector<std::wstring> expected = {L".", L".."};
  std::vector<std::wstring> names;
  // The number is padded to four digits, so name order is the order of creation and the expected
  // list can be built in the same loop. Each name has 56 characters, which fits the 64 with the
  // terminator; 3000 of them make 168,000 bytes of names alone.
  for (int i = 0; i < 3000; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "entry-with-a-name-long-enough-to-fill-the-reads-%04d.txt", i);
    std::ofstream(Posix(std::string("many/") + name));
    names.emplace_back(name, name + std::strlen(name));
  }
  expected.insert(expected.end(), names.begin(), names.end());
  EXPECT_EQ(List(L"C:\\many\\*"), expected);
  // Looks up a name in another folder in between. If a lookup and a listing shared what they
  // remember of a folder, this would fail or would spoil the second listing.
  WriteFileBytes("other/Mixed.TXT", "x");
  EXPECT_EQ(GetFileAttributesW(L"C:\\other\\mixed.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(List(L"C:\\many\\*-0042.txt"), std::vector<std::wstring>{names[42]});
}

// Names are listed in the order of their upper-cased UTF-16 units, as NTFS keeps them: not by bytes, code
// points or letter case ("z" before "_x", a unit above 0xFF after one below it, a surrogate pair before
// a unit above 0xD800 that is no surrogate, a name before its own extensions).
TEST_F(Files, AListingIsInTheOrderOfUpperCasedUtf16Units) {
  // In upper-cased units: 0x41 alone, then 0x41 0x31, 0x42, 0x5A, 0x5F, 0xC9, 0x100, 0xD835
  // 0xDC9C, 0xFF21. By code point U+1D49C would come last; by its first unit it sorts before
  // U+FF21.
  const std::vector<std::wstring> ordered = {L"A",      L"a1",     L"b",           L"z",          L"_x",
                                             L"\u00E9", L"\u0100", L"\U0001D49C", L"\uFF21"};
  fs::create_directories(Posix("ordered"));
  // Created last name first, so an order taken from creation would come out reversed.
  for (auto it = ordered.rbegin(); it != ordered.rend(); ++it)
    std::ofstream(Posix("ordered/" + platform::WideToUtf8(it->data(), it->size())));
  std::vector<std::wstring> expected = {L".", L".."};
  expected.insert(expected.end(), ordered.begin(), ordered.end());
  EXPECT_EQ(List(L"C:\\ordered\\*.*"), expected);
}

// A listing looks at each entry relative to its open folder; what it gives is what the calls by path
// give for the same entry: stored attributes and creation times (also behind a long list of other
// extended attributes), read-only files, links to folders and files and dangling links (the link itself,
// with its tag), folders; a name that is not UTF-8 is not listed.
TEST_F(Files, ListingGivesWhatTheCallsByPathGive) {
  WriteFileBytes("l/plain.txt", "12345");
  WriteFileBytes("l/marked.txt", "m");
  ASSERT_TRUE(SetFileAttributesW(L"C:\\l\\marked.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  WriteFileBytes("l/born.txt", "b");
  const FILETIME born{0x12345678, 0x01D00000};
  {
    // The right to write attributes is all SetFileTime needs. The file is closed again within this
    // block, before the folder is listed.
    HANDLE file = CreateFileW(L"C:\\l\\born.txt", FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(file, &born, nullptr, nullptr));
    CloseHandle(file);
  }
  WriteFileBytes("l/crowded.txt", "c");
  // The 40 names come to 1,590 bytes, so the list of attributes is long when the stored word is
  // added after them. Reading only a short part of it could miss the word.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "user.other-attribute-with-a-long-name-" + std::to_string(i);
    ASSERT_EQ(setxattr(Posix("l/crowded.txt").c_str(), name.c_str(), "v", 1, 0), 0);
  }
  ASSERT_TRUE(SetFileAttributesW(L"C:\\l\\crowded.txt", FILE_ATTRIBUTE_HIDDEN));
  WriteFileBytes("l/locked.txt", "r");
  MakeReadOnly("l/locked.txt");
  fs::create_directories(Posix("l/folder"));
  fs::create_symlink(Posix("l/folder"), Posix("l/folderlink"));
  fs::create_symlink(Posix("l/plain.txt"), Posix("l/filelink"));
  fs::create_symlink(Posix("l/nothing"), Posix("l/dangling"));
  WriteFileBytes("l/bad\xff.txt", "x");

  // Keyed by name, so the list built from it is sorted by the map. This test checks which entries
  // are listed and what they hold, not their order.
  std::map<std::wstring, WIN32_FIND_DATAW> listed;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(L"C:\\l\\*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    listed[data.cFileName] = data;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::vector<std::wstring> names;
  for (const auto& [name, entry] : listed) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::wstring>{L".", L"..", L"born.txt", L"crowded.txt", L"dangling", L"filelink",
                                               L"folder", L"folderlink", L"locked.txt", L"marked.txt", L"plain.txt"}));
  for (const auto& [name, entry] : listed) {
    // These stand for the folder and its parent, not for an entry of its own, so they are left out
    // of the comparison by path.
    if (name == L"." || name == L"..") continue;
    SCOPED_TRACE(platform::WideToUtf8(name.data(), name.size()));
    const std::wstring path = L"C:\\l\\" + name;
    WIN32_FILE_ATTRIBUTE_DATA byPath;
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &byPath));
    EXPECT_EQ(entry.dwFileAttributes, byPath.dwFileAttributes);
    EXPECT_EQ(entry.nFileSizeLow, byPath.nFileSizeLow);
    EXPECT_EQ(entry.ftCreationTime.dwLowDateTime, byPath.ftCreationTime.dwLowDateTime);
    EXPECT_EQ(entry.ftCreationTime.dwHighDateTime, byPath.ftCreationTime.dwHighDateTime);
    EXPECT_EQ(entry.ftLastWriteTime.dwLowDateTime, byPath.ftLastWriteTime.dwLowDateTime);
    // dwReserved0 holds a reparse tag only when the attribute says there is one. Links carry the
    // symlink tag; files and folders have to show 0.
    EXPECT_EQ(entry.dwReserved0, (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? IO_REPARSE_TAG_SYMLINK : 0u);
  }
  EXPECT_EQ(listed[L"marked.txt"].dwFileAttributes, DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
  EXPECT_EQ(listed[L"crowded.txt"].dwFileAttributes, DWORD{FILE_ATTRIBUTE_HIDDEN});
  EXPECT_EQ(listed[L"born.txt"].ftCreationTime.dwLowDateTime, born.dwLowDateTime);
  EXPECT_EQ(listed[L"born.txt"].ftCreationTime.dwHighDateTime, born.dwHighDateTime);
  EXPECT_EQ(listed[L"plain.txt"].nFileSizeLow, 5u);
  EXPECT_TRUE(listed[L"locked.txt"].dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(listed[L"folderlink"].dwFileAttributes, DWORD{FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY});
  // The size is the link's, given as 0, and not the 5 bytes of the file it points to. Following
  // the link here would count that file twice.
  EXPECT_EQ(listed[L"filelink"].nFileSizeLow, 0u);
  // The target does not exist, so there is nothing to make the link a folder; it is listed as a
  // file link and not dropped.
  EXPECT_FALSE(listed[L"dangling"].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The rows fix the finer rules: brackets are plain characters, *.* matches names without a dot, a
// star runs across backslashes, and case is folded beyond ASCII. A semicolon separates several
// patterns, with spaces after it skipped, and an empty pattern matches nothing.
TEST_F(Files, WildcardMatcher) {
  struct Case {
    const wchar_t* name;
    const wchar_t* spec;
    bool match;
  } cases[] = {
      {L"a.TMP", L"*.tmp", true},  {L"~x", L"~*", true},          {L"[a].txt", L"[a].txt", true},
      {L"a.txt", L"[a].txt", false}, {L"abc", L"*.*", true},       {L"a.b.c", L"*.*", true},
      {L"abc", L"a?c", true},      {L"ac", L"a?c", false},        {L"x\\y.log", L"*.log", true},
      {L"f.doc", L"*.txt; *.doc", true}, {L"f.pdf", L"*.txt;  *.doc", false}, {L"", L"*", true},
      {L"\u00E4.TXT", L"\u00C4.txt", true}, {L"abcabd", L"*abd", true}, {L"x\\y.log", L"*", true},
      {L"a.b", L"**", true},       {L"a", L"", false},            {L"a", L" ;*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PathMatchSpecW(c.name, c.spec) != FALSE, c.match)
        << platform::WideToUtf8(c.name, wcslen(c.name)) << " ~ " << platform::WideToUtf8(c.spec, wcslen(c.spec));
  EXPECT_TRUE(PathMatchSpecA("a.TMP", "*.tmp"));
}

// Following a link here would destroy data elsewhere. The folder behind it is not empty, so both
// its survival and the success of RemoveDirectoryW show that only the link was removed.
TEST_F(Files, DeletesAndRemovalsNeverFollowALink) {
  std::string outside = Box().Root() + "/outside";
  fs::create_directories(outside + "/keep");
  std::ofstream(outside + "/keep/f.txt") << "x";
  fs::create_symlink(outside + "/keep", Posix("dirlink"));
  fs::create_symlink(outside + "/keep/f.txt", Posix("filelink"));
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\dirlink"));
  EXPECT_TRUE(DeleteFileW(L"C:\\filelink"));
  EXPECT_TRUE(fs::exists(outside + "/keep/f.txt"));
  // symlink_status looks at the link itself. A plain exists would look at the target, which is
  // still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Posix("dirlink"))));
  fs::create_directories(Posix("gone"));
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\GONE"));
}

// As on a reparse point, attributes set through a link are the link's: its target keeps its mode and
// its stored word (a link cannot hold one here, so only what it reads as already is accepted).
TEST_F(Files, AttributesSetOnALinkLeaveItsTarget) {
  std::string outside = Box().Root() + "/outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/target.txt") << "x";
  // Sets the mode outright, so the 0644 compared below does not depend on the umask.
  chmod((outside + "/target.txt").c_str(), 0644);
  fs::create_symlink(outside + "/target.txt", Posix("filelink"));
  // These three calls succeed but change nothing: the mode of the target is still 0644 at the end,
  // although READONLY was asked for.
  EXPECT_TRUE(SetFileAttributesW(L"C:\\filelink", FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(SetFileAttributesW(L"C:\\filelink", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(SetFileAttributesW(L"C:\\filelink", FILE_ATTRIBUTE_ARCHIVE));
  // HIDDEN would have to be stored, and the link has no place for it. The call fails instead of
  // marking the target or pretending success.
  EXPECT_FALSE(SetFileAttributesW(L"C:\\filelink", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  struct stat st;
  ASSERT_EQ(stat((outside + "/target.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  char value[16];
  EXPECT_LT(getxattr((outside + "/target.txt").c_str(), "user.tarvo.attrib", value, sizeof(value)), 0);
  EXPECT_EQ(GetFileAttributesW(L"C:\\filelink"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST_F(Files, MovesCaseOnlyReplaceAndAcrossDrives) {
  WriteFileBytes("m/a.txt", "A");
  // To a lookup that ignores case the new name already exists, and no replace flag is given. The
  // move still has to work, because what it finds there is the source itself.
  ASSERT_TRUE(MoveFileExW(L"C:\\m\\a.txt", L"C:\\m\\A.TXT", 0));
  std::vector<std::wstring> names;
  // Reads the folder natively, since the spelling on disk is what matters and a Windows lookup
  // would accept either case.
  for (auto& e : fs::directory_iterator(Posix("m"))) names.push_back(e.path().filename().wstring());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"A.TXT"}));

  WriteFileBytes("m/b.txt", "B");
  // The target "a.txt" is found as "A.TXT" and replaced under that spelling, so the content is
  // read back from the upper-case name.
  ASSERT_TRUE(MoveFileExW(L"C:\\m\\b.txt", L"C:\\m\\a.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(ReadFileBytes("m/A.TXT"), "B");
  EXPECT_EQ(ReadFileBytes("m/b.txt"), "<missing>");
  fs::create_directories(Posix("m/folder/inner"));
  ASSERT_TRUE(MoveFileW(L"C:\\m\\folder", L"C:\\m\\moved"));
  EXPECT_TRUE(fs::exists(Posix("m/moved/inner")));

  // D: is another volume even on the same file system.
  fs::create_directories(Box().Root() + "/D");
  // The drive mapping is read from the environment by ReloadSettings, so setting the variable
  // alone does not make D: known.
  setenv("TARVO_DRIVE_D", (Box().Root() + "/D").c_str(), 1);
  platform::ReloadSettings();
  WriteFileBytes("x.txt", "cross");
  HANDLE h = CreateFileW(L"C:\\x.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // An old write time, so that the moved file shows whether its time was carried over or newly
  // made by the copy.
  FILETIME write{0x5C6E0000u, 0x01CA8A75u};
  SetFileTime(h, nullptr, nullptr, &write);
  CloseHandle(h);
  // A rename cannot cross volumes, and without MOVEFILE_COPY_ALLOWED there is no copy to fall back
  // on. For a folder the flag does not help either, as on Windows.
  EXPECT_FALSE(MoveFileExW(L"C:\\x.txt", L"D:\\x.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_FALSE(MoveFileExW(L"C:\\m\\moved", L"D:\\moved", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  // Done as a copy followed by removing the source: the old name is gone and the new file keeps
  // the write time of 2010.
  ASSERT_TRUE(MoveFileExW(L"C:\\x.txt", L"D:\\x.txt", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(ReadFileBytes("x.txt"), "<missing>");
  struct stat st;
  ASSERT_EQ(stat((Box().Root() + "/D/x.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1262304000);
}

TEST_F(Files, MountBoundaryIsAnotherVolume) {
  struct stat here, shm;
  if (stat("/dev/shm", &shm) != 0 || stat(Box().Root().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no tmpfs beside the sandbox";
  // mkdtemp replaces the six X in place, so the string has to be writable and holds the real name
  // afterwards.
  std::string other = "/dev/shm/tarvo-files-XXXXXX";
  ASSERT_NE(mkdtemp(other.data()), nullptr);
  // The link puts a folder of another file system below C:, so both paths have the same drive
  // letter. The drive letter alone cannot decide whether a rename is possible.
  fs::create_symlink(other, Posix("shm"));
  WriteFileBytes("f.txt", "data");
  fs::create_directories(Posix("folder"));
  EXPECT_FALSE(MoveFileExW(L"C:\\f.txt", L"C:\\shm\\f.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_FALSE(MoveFileExW(L"C:\\folder", L"C:\\shm\\folder", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(MoveFileExW(L"C:\\f.txt", L"C:\\shm\\f.txt", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(ReadFileBytes("shm/f.txt"), "data");
  EXPECT_EQ(ReadFileBytes("f.txt"), "<missing>");
  // The folder lies in /dev/shm and not below the sandbox root, so the test removes it itself.
  fs::remove_all(other);
}

// Such a move is only written down, not carried out, so none of the files named here has to exist.
// The right is looked up at each call: changing the variable takes effect without a reload.
TEST_F(Files, MovesAtRebootNeedElevation) {
  setenv("TARVO_ELEVATED", "0", 1);
  EXPECT_FALSE(MoveFileExW(L"C:\\a", L"C:\\b", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  setenv("TARVO_ELEVATED", "1", 1);
  EXPECT_TRUE(MoveFileExW(L"C:\\a", L"C:\\b", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(MoveFileExW(L"C:\\c", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  // One line for each accepted move: a flag that is 1 when replacing is allowed, the source and
  // the target, separated by tabs. A null target is written as an empty field, which means delete.
  // The refused call must have left no line.
  std::ifstream in(Box().Root() + "/state/machine/pending-moves");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "1\tC:\\a\tC:\\b\n0\tC:\\c\t\n");
}

// Counts its calls through the user pointer and cancels once 64 KiB have been copied. The second
// argument is the number of bytes done so far; the others are not needed.
DWORD CALLBACK CancelAfterFirstChunk(LARGE_INTEGER, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                                     HANDLE, HANDLE, LPVOID calls) {
  ++*static_cast<int*>(calls);
  return done.QuadPart >= 64 * 1024 ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

TEST_F(Files, CopyProgressCancelRemovesThePartialTarget) {
  // 200 KiB is three chunks of 64 KiB and a rest of 8 KiB, so cancelling after the first leaves a
  // target that is clearly partial and has to be removed.
  WriteFileBytes("big.bin", std::string(200 * 1024, 'b'));
  int calls = 0;
  EXPECT_FALSE(CopyFileExW(L"C:\\big.bin", L"C:\\part.bin", CancelAfterFirstChunk, &calls, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
  EXPECT_EQ(calls, 2);  // the stream start, then the first 64 KiB
  EXPECT_FALSE(PathFileExistsW(L"C:\\part.bin"));
  // The cancel flag stays FALSE, so passing its address must not disturb the copy. There is no
  // callback this time either.
  BOOL cancel = FALSE;
  EXPECT_TRUE(CopyFileExW(L"C:\\big.bin", L"C:\\whole.bin", nullptr, nullptr, &cancel, COPY_FILE_FAIL_IF_EXISTS));
  EXPECT_EQ(ReadFileBytes("whole.bin").size(), 200u * 1024);
}

TEST_F(Files, SecurityOwnerGroupAndModeBits) {
  WriteFileBytes("sec.txt", "x");
  fs::create_directories(Posix("secdir"));
  // The two modes are chosen to meet: 0750 without its search bits is 0640, which the file already
  // has. The first round therefore checks that no execute bits arrive.
  chmod(Posix("sec.txt").c_str(), 0640);
  chmod(Posix("secdir").c_str(), 0750);
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // Owner, group and DACL point into the descriptor returned through the last argument. Only that
  // one is freed, and not before the DACL has been used.
  ASSERT_EQ(GetNamedSecurityInfoW(L"C:\\SECDIR", SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  &owner, &group, &dacl, nullptr, &sd),
            ERROR_SUCCESS);
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(IsValidSid(owner));
  EXPECT_FALSE(EqualSid(owner, group));  // a user and a group differ even with the same number
  // The folder's DACL on the file gives it the folder's read and write bits, not its search bits.
  std::wstring file = L"C:\\sec.txt";
  EXPECT_EQ(SetNamedSecurityInfoW(file.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                                  nullptr),
            ERROR_SUCCESS);
  struct stat st;
  stat(Posix("sec.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Now the folder gives its group write access as well. The file must go from 0640 to 0660, which
  // proves that the DACL is really applied.
  chmod(Posix("secdir").c_str(), 0770);
  LocalFree(sd);
  ASSERT_EQ(GetNamedSecurityInfoW(L"C:\\secdir", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &sd),
            ERROR_SUCCESS);
  EXPECT_EQ(SetNamedSecurityInfoW(file.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                                  nullptr),
            ERROR_SUCCESS);
  stat(Posix("sec.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  LocalFree(sd);

  // Another owner needs elevation; links are refused.
  SID other{1, 2, {0, 0, 0, 0, 0, 22}, {1, 4242}};
  setenv("TARVO_ELEVATED", "0", 1);
  EXPECT_EQ(SetNamedSecurityInfoW(file.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &other, nullptr, nullptr,
                                  nullptr),
            ERROR_ACCESS_DENIED);
  // Only root can give a file away, so the successful case is tried only then. The refusal above
  // holds for every user.
  if (geteuid() == 0) {
    setenv("TARVO_ELEVATED", "1", 1);
    EXPECT_EQ(SetNamedSecurityInfoW(file.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &other, nullptr,
                                    nullptr, nullptr),
              ERROR_SUCCESS);
    stat(Posix("sec.txt").c_str(), &st);
    EXPECT_EQ(st.st_uid, 4242u);
  }
  fs::create_symlink(Posix("sec.txt"), Posix("seclink"));
  std::wstring link = L"C:\\seclink";
  EXPECT_EQ(SetNamedSecurityInfoW(link.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                  nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetNamedSecurityInfoW(L"C:\\missing", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &sd),
            ERROR_FILE_NOT_FOUND);
}

// The handle forms read and set the open file's rights, not whatever the name holds by then; the
// owner-only descriptor's DACL is the owner's read and write alone. A link is not opened when the link
// itself is asked for.
TEST_F(Files, SecurityOnAHandleActsOnTheOpenFileAndLinksAreNotOpened) {
  // Here the mask also takes in the special bits, so a DACL that set one of them by accident would
  // show.
  auto modeOf = [&](const char* name) {
    struct stat st {};
    return stat(Posix(name).c_str(), &st) == 0 ? st.st_mode & 07777 : 01000u;
  };
  WriteFileBytes("open.txt", "x");
  chmod(Posix("open.txt").c_str(), 0644);
  // Everything is shared, so the open handle is no obstacle while the name is given to another
  // file.
  HANDLE h = Open(L"C:\\open.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Another file takes the name while the handle is open.
  fs::rename(Posix("open.txt"), Posix("moved.txt"));
  // Both files start at 0644, so the one whose mode changes shows whether the handle or the name
  // was followed.
  WriteFileBytes("open.txt", "y");
  chmod(Posix("open.txt").c_str(), 0644);

  PSECURITY_DESCRIPTOR ownerOnly = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;OW)(A;;GA;;;SY)", SDDL_REVISION_1,
                                                                   &ownerOnly, nullptr));
  BOOL present = FALSE;
  BOOL defaulted = TRUE;
  PACL dacl = nullptr;
  // The DACL is handed out as a pointer into the descriptor, not as a copy, so the descriptor has
  // to live until SetSecurityInfo has returned.
  ASSERT_TRUE(GetSecurityDescriptorDacl(ownerOnly, &present, &dacl, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_FALSE(defaulted);
  EXPECT_EQ(SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(modeOf("moved.txt"), 0600u);
  EXPECT_EQ(modeOf("open.txt"), 0644u) << "the name's new file is not touched";
  LocalFree(ownerOnly);

  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd),
            ERROR_SUCCESS);
  // The file was made by this process, so its owner is the effective user. The SID is built by
  // hand, with the user's number as the last part, to check the mapping independently.
  SID mine{1, 2, {0, 0, 0, 0, 0, 22}, {1, static_cast<DWORD>(geteuid())}};
  EXPECT_TRUE(EqualSid(owner, &mine));
  LocalFree(sd);
  // Giving the file away needs elevation.
  SID other{1, 2, {0, 0, 0, 0, 0, 22}, {1, 4242}};
  setenv("TARVO_ELEVATED", "0", 1);
  EXPECT_EQ(SetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &other, nullptr, nullptr, nullptr),
            ERROR_ACCESS_DENIED);
  if (geteuid() == 0) {
    setenv("TARVO_ELEVATED", "1", 1);
    EXPECT_EQ(SetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &other, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    struct stat st {};
    stat(Posix("moved.txt").c_str(), &st);
    EXPECT_EQ(st.st_uid, 4242u);
    // A change of owner must leave the owner-only mode set before as it was.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  CloseHandle(h);
  EXPECT_EQ(SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
            ERROR_INVALID_HANDLE);

  // A link (to a file, or to nowhere) is not opened or created through.
  fs::create_symlink(Posix("open.txt"), Posix("link.txt"));
  fs::create_symlink(Posix("nowhere.txt"), Posix("dangling.txt"));
  for (const wchar_t* link : {L"C:\\link.txt", L"C:\\dangling.txt"})
    for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS}) {
      // Six opens, two links by three dispositions, all refused. FILE_FLAG_OPEN_REPARSE_POINT asks
      // for the link itself, which cannot be opened here, and going on to the target would be the
      // wrong file.
      EXPECT_EQ(Open(link, GENERIC_WRITE, 0, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT),
                INVALID_HANDLE_VALUE)
          << disposition;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
  // CREATE_ALWAYS through the first link must not have emptied its target, and neither creating
  // disposition may have made the file the dangling link points to.
  EXPECT_EQ(ReadFileBytes("open.txt"), "y");
  EXPECT_FALSE(fs::exists(Posix("nowhere.txt")));
}

}  // namespace
