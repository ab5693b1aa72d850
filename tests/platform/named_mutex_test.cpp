// Named mutexes exclude other processes through their lock files, and a holder that dies frees them.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "ForkedChild.h"
#include "OtherUser.h"
#include "Sandbox.h"
#include "StringsInternal.h"
#include "windows.h"

namespace {

using tarvo::test::ForkedChild;
using tarvo::test::SandboxTest;

// A second process holding the named mutex on command: 'w' waits 0 ms on the mutex and answers 'O'
// (acquired), 'T' (timed out) or 'X' (anything else); 'r' releases it and answers 'O' or 'X'; 'c'
// closes its handle; 'o' opens the name without creating it: 'O', or 'N' when it does not exist.
class MutexChild : public ForkedChild {
 public:
  explicit MutexChild(const std::wstring& name)
      : ForkedChild([name, mutex = HANDLE(nullptr)](char command) mutable {
          if (command == 'w') {
            if (!mutex) mutex = CreateMutexW(nullptr, FALSE, name.c_str());
            DWORD result = mutex ? WaitForSingleObject(mutex, 0) : WAIT_FAILED;
            return result == WAIT_OBJECT_0 ? 'O' : result == WAIT_TIMEOUT ? 'T' : 'X';
          }
          if (command == 'r') return ReleaseMutex(mutex) ? 'O' : 'X';
          if (command == 'c') {
            BOOL closed = CloseHandle(mutex);
            mutex = nullptr;
            return closed ? 'O' : 'X';
          }
          if (command == 'o') {
            HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
            if (!opened) return GetLastError() == ERROR_FILE_NOT_FOUND ? 'N' : 'X';
            CloseHandle(opened);
            return 'O';
          }
          return '?';
        }) {}
};

class NamedMutexTest : public SandboxTest {};

// Names the system makes: blanks, "~", "$" and ":", and the session and machine prefixes.
const wchar_t* const kNames[] = {L"CLIENTMY AGENT~C:$Data$My Agent~", L"Local\\a b~$:c", L"Global\\x~$:y z"};

TEST_F(NamedMutexTest, AHolderInAnotherProcessExcludesUntilItReleasesOrDies) {
  for (const wchar_t* name : kNames) {
    SCOPED_TRACE(testing::Message() << "name " << platform::WideToUtf8(name, wcslen(name)));
    for (bool kill : {false, true}) {
      MutexChild child(name);
      ASSERT_TRUE(child.Started());
      ASSERT_EQ(child.Send('w'), 'O');

      HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
      ASSERT_NE(mutex, nullptr);
      auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(WaitForSingleObject(mutex, 100), static_cast<DWORD>(WAIT_TIMEOUT));
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(99));
      EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT));

      // A waiter without a time limit sees the other process let go.
      DWORD result = WAIT_FAILED;
      std::thread waiter([&] { result = WaitForSingleObject(mutex, INFINITE); });
      if (kill)
        child.Kill();
      else
        EXPECT_EQ(child.Send('r'), 'O');
      waiter.join();
      EXPECT_EQ(result, WAIT_OBJECT_0) << "a dead holder frees the lock at once";
      CloseHandle(mutex);  // the waiter's thread ended owning it; the object and its lock go
    }
  }
}

TEST_F(NamedMutexTest, LockFileLiesUnderTheUserOrMachineFolderByItsName) {
  const std::string run = Box().Root() + "/run";
  const std::string user = run + "/user-" + std::to_string(geteuid()) + "/mutex/";
  struct Case {
    const wchar_t* name;
    std::string file;
  } cases[] = {
      {L"CLIENTMY AGENT~C:$Data$My Agent~", user + "CLIENTMY AGENT~C:$Data$My Agent~"},
      {L"Local\\a b~$:c", user + "a b~$:c"},
      {L"Global\\x~$:y z", run + "/machine/mutex/x~$:y z"},
      {L"a/b%c", user + "a%2Fb%25c"},
      {L"..", user + "%2E%2E"},
  };
  for (const Case& c : cases) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, c.name);
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(std::filesystem::is_regular_file(c.file)) << c.file;
    CloseHandle(mutex);
  }
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(user).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(run + "/machine/mutex").permissions() & fs::perms::mask,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec)
      << "only its owner writes the machine's folder";
  for (const Case& c : cases)
    EXPECT_EQ(fs::status(c.file).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write)
        << c.file;

  // A name too long for one file name still gets a file of its own.
  std::wstring longName(300, L'n');
  HANDLE first = CreateMutexW(nullptr, FALSE, longName.c_str());
  HANDLE second = CreateMutexW(nullptr, FALSE, (longName + L"2").c_str());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0); }).join();
  ReleaseMutex(first);
  CloseHandle(first);
  CloseHandle(second);
}

TEST_F(NamedMutexTest, AProbeOrAnInProcessOwnerLeavesNothingHeldAfterwards) {
  const wchar_t name[] = L"SERVICEMY_AGENT~C:$Data$My_Agent~";
  MutexChild child(name);
  ASSERT_TRUE(child.Started());
  {
    // Acquire and release at once, as a probe does.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    ASSERT_EQ(WaitForSingleObject(mutex, 1), WAIT_OBJECT_0);
    EXPECT_EQ(child.Send('w'), 'T');
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
  }
  EXPECT_EQ(child.Send('w'), 'O');
  EXPECT_EQ(child.Send('r'), 'O');

  // Re-entrant ownership keeps the lock until the last release.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(child.Send('w'), 'T');
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(child.Send('w'), 'O');

  // A wait for all that cannot take everything takes nothing, the free named mutex included.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(child.Send('r'), 'O');
  HANDLE both[] = {mutex, event};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(child.Send('w'), 'O');
  EXPECT_EQ(child.Send('r'), 'O');
  CloseHandle(event);

  // A thread that ends owning it abandons it here and frees it for the other process.
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(child.Send('w'), 'O');
  EXPECT_EQ(child.Send('r'), 'O');
  EXPECT_EQ(WaitForSingleObject(mutex, 10000), WAIT_ABANDONED);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST_F(NamedMutexTest, TheSessionPrefixNamesTheSameMutexAsNoPrefix) {
  // One object: the owner takes it again through the other name, and another thread finds it owned.
  HANDLE plain = CreateMutexW(nullptr, FALSE, L"session~name");
  ASSERT_NE(plain, nullptr);
  HANDLE local = CreateMutexW(nullptr, FALSE, L"Local\\session~name");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_EQ(WaitForSingleObject(plain, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(local, 0), WAIT_OBJECT_0);
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(local, 0), static_cast<DWORD>(WAIT_TIMEOUT)); }).join();
  EXPECT_TRUE(ReleaseMutex(local));
  EXPECT_TRUE(ReleaseMutex(plain));
  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\session~name");
  EXPECT_NE(opened, nullptr);
  for (HANDLE h : {plain, local, opened}) CloseHandle(h);
}

TEST_F(NamedMutexTest, AServiceProcessKeepsSessionNamesInTheMachineFolder) {
  setenv("TARVO_SERVICE_NAME", "TarvoAgent", 1);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"SERVICEMY_AGENT~x~");
  unsetenv("TARVO_SERVICE_NAME");
  ASSERT_NE(mutex, nullptr);
  EXPECT_TRUE(std::filesystem::is_regular_file(Box().Root() + "/run/machine/mutex/SERVICEMY_AGENT~x~"));
  CloseHandle(mutex);
}

// Another local user ("nobody") who opens or plants a service's lock file and locks it first cannot keep
// the service from its mutex: the lock file is the service's own (0600) in a folder only it writes, and
// a file or folder someone else could write is not used. Cases: the lock file the service made on an
// earlier run, and the shared folder an earlier version made (01777), where the other user creates the
// file before the service starts.
TEST_F(NamedMutexTest, AnotherUserCannotTakeOrPlantAServicesLock) {
  if (!tarvo::test::CanActAsOtherUser()) GTEST_SKIP() << "needs root and setpriv";
  const std::string run = Box().Root() + "/run";
  const std::string lockFile = run + "/machine/mutex/SERVICEMY_AGENT~x~";
  const wchar_t name[] = L"SERVICEMY_AGENT~x~";
  // Nobody passes through the sandbox to the runtime folder.
  ASSERT_EQ(chmod(Box().Root().c_str(), 0711), 0);
  for (bool sharedFolder : {false, true}) {
    SCOPED_TRACE(sharedFolder ? "a shared folder of an earlier version" : "the service's own lock file");
    std::filesystem::remove_all(run + "/machine");
    // 'n' becomes nobody; 'l' opens (or creates) the lock file as an attacker would and locks it:
    // 'L' held, 'D' denied.
    tarvo::test::ForkedChild other([&lockFile](char command) {
      if (command == 'n') {
        return setgroups(0, nullptr) == 0 && setresgid(tarvo::test::kNobodyGid, tarvo::test::kNobodyGid,
                                                       tarvo::test::kNobodyGid) == 0 &&
                       setresuid(tarvo::test::kNobodyUid, tarvo::test::kNobodyUid, tarvo::test::kNobodyUid) == 0
                   ? 'O'
                   : 'X';
      }
      if (command == 'l') {
        int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) fd = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'L' : 'D';  // the descriptor stays open
      }
      return '?';
    });
    ASSERT_TRUE(other.Started());
    ASSERT_EQ(other.Send('n'), 'O');
    setenv("TARVO_SERVICE_NAME", "TarvoAgent", 1);
    if (sharedFolder) {
      ASSERT_TRUE(std::filesystem::create_directories(run + "/machine/mutex"));
      ASSERT_EQ(chmod((run + "/machine/mutex").c_str(), 01777), 0);
      EXPECT_EQ(other.Send('l'), 'L') << "the other user planted the file in the shared folder";
    } else {
      HANDLE earlier = CreateMutexW(nullptr, FALSE, name);
      ASSERT_NE(earlier, nullptr);
      CloseHandle(earlier);
      EXPECT_EQ(other.Send('l'), 'D') << "the other user cannot open the service's lock file";
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    unsetenv("TARVO_SERVICE_NAME");
    ASSERT_NE(mutex, nullptr) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "the service takes its mutex";
    struct stat st;
    ASSERT_EQ(lstat(lockFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(lstat((run + "/machine/mutex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
}

TEST_F(NamedMutexTest, AnUnusableRuntimeFolderFailsTheCreation) {
  // A file where the runtime folder should be.
  WriteFileBytes("runfile", "x");
  setenv("TARVO_RUNTIME_DIR", Posix("runfile").c_str(), 1);
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"unusable"), nullptr);
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_NE(CreateMutexW(nullptr, FALSE, nullptr), nullptr) << "unnamed mutexes need no file";
}

TEST_F(NamedMutexTest, TheNameExistsAcrossProcessesWhileAnyHasItOpen) {
  for (const wchar_t* name : kNames) {
    SCOPED_TRACE(testing::Message() << "name " << platform::WideToUtf8(name, wcslen(name)));
    MutexChild child(name);
    ASSERT_TRUE(child.Started());
    SetLastError(0);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "no process has it open yet";
    ASSERT_EQ(child.Send('w'), 'O');

    // Opened here while the other process holds it: the same mutex, still theirs.
    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, name);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(WaitForSingleObject(opened, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    HANDLE created = CreateMutexW(nullptr, TRUE, name);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(platform::test::OwnedMutexCount(), 0u) << "initial ownership is not taken of an existing mutex";
    CloseHandle(created);
    CloseHandle(opened);

    // The other process finds the name this one has open, and loses it when both have let go.
    ASSERT_EQ(child.Send('r'), 'O');
    ASSERT_EQ(child.Send('c'), 'O');
    EXPECT_EQ(child.Send('o'), 'N');
    HANDLE mine = CreateMutexW(nullptr, FALSE, name);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(child.Send('o'), 'O');
    CloseHandle(mine);
    EXPECT_EQ(child.Send('o'), 'N');

    // A killed holder's name goes with it.
    ASSERT_EQ(child.Send('w'), 'O');
    child.Kill();
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, name), nullptr);
  }
}

}  // namespace
