// The C run time's wide file functions: text mode on disk and in memory, and the MSVC errno numbers.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include "CrtInternal.h"
#include "Sandbox.h"
#include "sddl.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

class Crt : public tarvo::test::SandboxTest {
 protected:
  // A failed open comes back as text, so the caller's comparison fails and shows it. A read error
  // is not told apart from the end of the file.
  std::string ReadAll(const wchar_t* path, const wchar_t* mode) {
    FILE* f = _wfopen(path, mode);
    if (!f) return "<open failed>";
    std::string all;
    char buffer[777];  // an odd size, so reads end inside CR LF pairs too
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) all.append(buffer, n);
    fclose(f);
    return all;
  }
  // The ASSERT returns from this helper only; the calling test runs on and fails again at its next
  // check of the file.
  void WriteAll(const wchar_t* path, const wchar_t* mode, const std::string& text) {
    FILE* f = _wfopen(path, mode);
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  int MsvcErrno() {
    int value = -1;
    _get_errno(&value);
    return value;
  }
};

TEST_F(Crt, TextModeStoresCrLfAndReadsLf) {
  WriteAll(L"C:\\t.txt", L"w", "a\nb");
  EXPECT_EQ(ReadFileBytes("t.txt"), std::string("\x61\x0D\x0A\x62"));
  EXPECT_EQ(ReadAll(L"C:\\t.txt", L"r"), "a\nb");
  EXPECT_EQ(ReadAll(L"C:\\t.txt", L"rb"), "a\r\nb");
  // As on Windows "\r\n" written in text mode becomes "\r\r\n"; binary keeps bytes.
  WriteAll(L"C:\\t.txt", L"wt", "x\r\n");
  EXPECT_EQ(ReadFileBytes("t.txt"), "x\r\r\n");
  EXPECT_EQ(ReadAll(L"C:\\t.txt", L"r"), "x\r\n");
  WriteAll(L"C:\\t.txt", L"w", "\n\nab\n");
  EXPECT_EQ(ReadFileBytes("t.txt"), "\r\n\r\nab\r\n") << "line feeds at both ends and in a row";
  WriteAll(L"C:\\b.bin", L"wb", "a\nb");
  EXPECT_EQ(ReadFileBytes("b.bin"), "a\nb");
}

TEST_F(Crt, LoneCrAndCtrlZAreData) {
  // The literal is split after \x1A because a hex escape takes in each hex digit that follows, and
  // c is one. The length of 6 counts a, CR, b, 0x1A, c and CR; the last CR has no LF after it and
  // must survive the end of the file.
  WriteFileBytes("raw.txt", std::string("a\rb\x1A" "c\r", 6));
  EXPECT_EQ(ReadAll(L"C:\\raw.txt", L"r"), std::string("a\rb\x1A" "c\r", 6));
  // A CR LF pair split by the read-ahead boundary still reads as one LF.
  std::string big(65535, 'x');
  // The x bytes fill offsets 0 to 65534, so the CR lies at 65535, the last byte of the first 64
  // KiB, and its LF at 65536 begins the next block.
  WriteFileBytes("big.txt", big + "\r\ny\r\n");
  EXPECT_EQ(ReadAll(L"C:\\big.txt", L"r"), big + "\ny\n");
  FILE* f = _wfopen(L"C:\\big.txt", L"r");
  ASSERT_NE(f, nullptr);
  // Must hold the whole first line in one fgets call: 65535 letters, the line feed and the
  // terminator make 65537.
  char line[70000];
  ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
  EXPECT_EQ(std::string(line), big + "\n");
  ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
  EXPECT_STREQ(line, "y\n");
  EXPECT_EQ(fgets(line, sizeof(line), f), nullptr);
  fclose(f);
}

TEST_F(Crt, ModesAppendUpdateAndRefusals) {
  WriteAll(L"C:\\m.txt", L"w", "one\n");
  WriteAll(L"C:\\m.txt", L"a", "two\n");
  EXPECT_EQ(ReadFileBytes("m.txt"), "one\r\ntwo\r\n");
  // The other letter case must find the same file, m.txt.
  FILE* f = _wfopen(L"C:\\M.TXT", L"r+");
  ASSERT_NE(f, nullptr);
  char buffer[8] = {};
  // Four characters in text mode take up five bytes on disk, "one\r\n". The zeroed buffer supplies
  // the terminator for the comparison below.
  ASSERT_EQ(fread(buffer, 1, 4, f), 4u);
  EXPECT_STREQ(buffer, "one\n");
  // C requires a positioning call between reading and writing on an update stream; the rewind
  // below does the same for the way back to reading.
  fseek(f, 0, SEEK_END);
  fputs("3\n", f);
  rewind(f);
  EXPECT_EQ(fread(buffer, 1, 1, f), 1u);
  fclose(f);
  EXPECT_EQ(ReadFileBytes("m.txt"), "one\r\ntwo\r\n3\r\n");
  f = _wfopen(L"C:\\m.txt", L"a+c");
  ASSERT_NE(f, nullptr);
  fputs("x", f);
  fflush(f);
  fclose(f);
  EXPECT_EQ(ReadFileBytes("m.txt"), "one\r\ntwo\r\n3\r\nx");

  // A failure is reported twice, as the MSVC number through _get_errno and in Linux's own errno,
  // so both are checked.
  errno = 0;
  EXPECT_EQ(_wfopen(L"C:\\m.txt", L"r, ccs=UTF-8"), nullptr);
  EXPECT_EQ(MsvcErrno(), 22);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(_wfopen(L"C:\\m.txt", L"q"), nullptr);
  EXPECT_EQ(MsvcErrno(), 22);
  // The x asks for a new file, and m.txt exists, hence 17 (exists) and not 22 (bad mode).
  EXPECT_EQ(_wfopen(L"C:\\m.txt", L"wx"), nullptr);
  EXPECT_EQ(MsvcErrno(), 17);

  // The share flags of _wfsopen use the same table as CreateFileW.
  f = _wfsopen(L"C:\\m.txt", L"r", _SH_DENYWR);
  ASSERT_NE(f, nullptr);
  // This open shares both reading and writing, so the refusal can only come from the stream above,
  // which denies writers. Appending through _wfopen below needs write access too and is refused as
  // 13.
  EXPECT_EQ(CreateFileW(L"C:\\m.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(_wfopen(L"C:\\m.txt", L"a"), nullptr);
  EXPECT_EQ(MsvcErrno(), 13);
  fclose(f);
}

TEST_F(Crt, ReopenGivesAStreamOnTheNewFile) {
  WriteAll(L"C:\\first.txt", L"w", "1");
  FILE* f = _wfopen(L"C:\\first.txt", L"r");
  ASSERT_NE(f, nullptr);
  // Reopening closes the stream passed in, so only the returned pointer may be used from here on.
  f = _wfreopen(L"C:\\second.txt", L"w", f);
  ASSERT_NE(f, nullptr);
  fputs("2\n", f);
  fclose(f);
  EXPECT_EQ(ReadFileBytes("second.txt"), "2\r\n");
}

// Each row a real failure: the call, the MSVC number read with _get_errno, Linux's errno.
TEST_F(Crt, ErrnoTableFromRealFailures) {
  WriteFileBytes("full/f.txt", "x");
  WriteFileBytes("ro.txt", "x");
  // Without write permission the file serves the read-only rows below.
  chmod(Posix("ro.txt").c_str(), 0444);
  fs::create_directories(Posix("dir"));
  // Each call gives -1 on failure; the rows that open a stream turn a null result into -1, so one
  // check fits every row.
  struct Case {
    const char* what;
    std::function<int()> call;
    int msvc;
    int linux;
  } cases[] = {
      {"rmdir of a full folder", [] { return _wrmdir(L"C:\\full"); }, 41, ENOTEMPTY},
      {"rmdir missing", [] { return _wrmdir(L"C:\\none"); }, 2, ENOENT},
      {"mkdir existing", [] { return _wmkdir(L"C:\\DIR"); }, 17, EEXIST},
      {"mkdir without parent", [] { return _wmkdir(L"C:\\none\\x"); }, 2, ENOENT},
      {"unlink missing", [] { return _wunlink(L"C:\\none.txt"); }, 2, ENOENT},
      {"unlink read-only", [] { return _wunlink(L"C:\\ro.txt"); }, 13, EACCES},
      {"remove a folder", [] { return _wremove(L"C:\\dir"); }, 13, EACCES},
      {"rename onto existing", [] { return _wrename(L"C:\\ro.txt", L"C:\\full\\f.txt"); }, 17, EEXIST},
      {"rename missing", [] { return _wrename(L"C:\\none", L"C:\\x"); }, 2, ENOENT},
      {"open missing", [] { return _wfopen(L"C:\\none.txt", L"r") ? 0 : -1; }, 2, ENOENT},
      {"open read-only for writing", [] { return _wfopen(L"C:\\ro.txt", L"w") ? 0 : -1; }, 13, EACCES},
      {"open a folder", [] { return _wfopen(L"C:\\dir", L"r") ? 0 : -1; }, 13, EACCES},
      {"open a bad name", [] { return _wfopen(L"C:\\a:b", L"r") ? 0 : -1; }, 22, EINVAL},
      {"access for writing read-only", [] { return _waccess(L"C:\\ro.txt", 2); }, 13, EACCES},
      {"access missing", [] { return _waccess(L"C:\\none", 0); }, 2, ENOENT},
      {"stat missing", [] { struct _stat64 st; return _wstat64(L"C:\\none", &st); }, 2, ENOENT},
  };
  for (const auto& c : cases) {
    // Both numbers are cleared for each row, or a call that sets neither could pass on what the
    // row before left.
    _set_errno(0);
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(MsvcErrno(), c.msvc) << c.what;
    EXPECT_EQ(errno, c.linux) << c.what;
  }
  // The refused unlink, rename and open with "w" must have left the file in place with its
  // content; a "w" that truncated before failing would show here.
  EXPECT_EQ(ReadFileBytes("ro.txt"), "x");
}

TEST_F(Crt, ErrnoNumbersAreMsvcs) {
  // The two systems agree on low numbers such as ENOENT but part further up: ENOTEMPTY is 39 on
  // Linux and 41 for MSVC. EPERM and EACCES both become 13, so the mapping cannot be reversed.
  struct Case {
    int linux;
    int msvc;
  } cases[] = {{ENOENT, 2}, {EACCES, 13}, {EEXIST, 17}, {EXDEV, 18},        {EINVAL, 22},
               {ENOSPC, 28}, {EMLINK, 31}, {ENAMETOOLONG, 38}, {ENOTEMPTY, 41}, {EPERM, 13}};
  for (const auto& c : cases) EXPECT_EQ(platform::MsvcErrnoFromErrno(c.linux), c.msvc) << c.linux;
  EXPECT_EQ(platform::MsvcErrnoFromWinError(ERROR_NOT_SAME_DEVICE), 18);
  EXPECT_EQ(platform::MsvcErrnoFromWinError(ERROR_DISK_FULL), 28);
}

TEST_F(Crt, StatAccessAndChmod) {
  WriteFileBytes("s.txt", "12345");
  struct _stat64 st;
  ASSERT_EQ(_wstat64(L"C:\\S.TXT", &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFREG);
  EXPECT_EQ(st.st_mode & 0777, 0666);
  EXPECT_EQ(st.st_dev, 2u);  // C:
  struct stat real;
  stat(Posix("s.txt").c_str(), &real);
  // Only whole seconds are compared, as st_mtime carries no fraction.
  EXPECT_EQ(st.st_mtime, real.st_mtim.tv_sec);
  ASSERT_EQ(_wstat64(L"C:\\home", &st), 0);
  EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFDIR);

  // The mode adds 4 for reading and 2 for writing.
  EXPECT_EQ(_waccess(L"C:\\s.txt", 6), 0);
  EXPECT_EQ(_wchmod(L"C:\\s.txt", _S_IREAD), 0);
  EXPECT_EQ(GetFileAttributesW(L"C:\\s.txt") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  ASSERT_EQ(_wstat64(L"C:\\s.txt", &st), 0);
  // The write bits go for everyone at once, from 0666 to 0444, following the read-only attribute.
  EXPECT_EQ(st.st_mode & 0777, 0444);
  EXPECT_EQ(_waccess(L"C:\\s.txt", 2), -1);
  EXPECT_EQ(_wchmod(L"C:\\s.txt", _S_IREAD | _S_IWRITE), 0);
  EXPECT_EQ(_waccess(L"C:\\s.txt", 2), 0);
  EXPECT_EQ(_wrename(L"C:\\s.txt", L"C:\\r.txt"), 0);
  EXPECT_EQ(_wunlink(L"C:\\r.txt"), 0);
  EXPECT_EQ(_wmkdir(L"C:\\newdir"), 0);
  EXPECT_EQ(_wrmdir(L"C:\\newdir"), 0);
}

// A stream on a handle: the file's rights come from the handle's creation, the stream writes in text
// mode and closing it closes the handle; a descriptor without a stream is closed by _close.
TEST_F(Crt, StreamOnAHandleOwnsIt) {
  // Compared again at the end: each handle opened in between must be closed by its stream or
  // descriptor, as the test calls no CloseHandle.
  const size_t handles = platform::test::OpenHandleCount();
  PSECURITY_DESCRIPTOR ownerOnly = nullptr;
  // Grants full access to the owner and to the system account and, being protected, inherits
  // nothing. This is what the check for mode 0600 below rests on.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;OW)(A;;GA;;;SY)", SDDL_REVISION_1,
                                                                   &ownerOnly, nullptr));
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), ownerOnly, FALSE};
  auto create = [&](const wchar_t* path, DWORD access, DWORD disposition) {
    return CreateFileW(path, access, FILE_SHARE_READ, &security, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE h = create(L"C:\\own.log", GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
  ASSERT_GE(descriptor, 0);
  // A refused stream must leave the descriptor open, since the next call uses it again.
  EXPECT_EQ(_wfdopen(descriptor, L"r"), nullptr) << "the handle cannot read";
  // From here the stream owns the descriptor and the handle under it: fclose closes both, and
  // neither may be closed separately.
  FILE* f = _wfdopen(descriptor, L"w");
  ASSERT_NE(f, nullptr);
  fputs("a\nb\n", f);
  EXPECT_EQ(fclose(f), 0);
  EXPECT_EQ(ReadFileBytes("own.log"), "a\r\nb\r\n");
  struct stat st {};
  ASSERT_EQ(stat(Posix("own.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(_wfdopen(descriptor, L"w"), nullptr) << "closed with its stream";
  EXPECT_EQ(MsvcErrno(), _MSVC_EBADF);

  // Appending goes to the end, whatever the handle's position.
  h = create(L"C:\\own.log", GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The handle has just been opened and nothing has moved it to the end, so without appending the
  // text would overwrite the first bytes. The b keeps the line feed as it is, which is why the
  // last line is stored without a CR.
  f = _wfdopen(_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND), L"ab");
  ASSERT_NE(f, nullptr);
  fputs("c\n", f);
  fclose(f);
  EXPECT_EQ(ReadFileBytes("own.log"), "a\r\nb\r\nc\n");

  h = create(L"C:\\other.log", GENERIC_WRITE, CREATE_NEW);
  descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
  // Closing the descriptor closes the handle too, so a second close fails and the handle can get
  // no new descriptor.
  EXPECT_EQ(_close(descriptor), 0);
  EXPECT_EQ(_close(descriptor), -1);
  EXPECT_EQ(_open_osfhandle(reinterpret_cast<intptr_t>(h), 0), -1) << "a closed handle";
  // Freed only now because security points to it and each create call above passes it on.
  LocalFree(ownerOnly);
  EXPECT_EQ(platform::test::OpenHandleCount(), handles);
}

}  // namespace
