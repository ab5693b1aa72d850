// Named pipes: messages in parts, busy instances, the errors a client and a server see, names shared
// with other processes, and who the descriptor lets connect.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

#include "ForkedChild.h"
#include "Sandbox.h"
#include "sddl.h"
#include "windows.h"

namespace {

using tarvo::test::ForkedChild;
using tarvo::test::SandboxTest;

const wchar_t kPipe[] = L"\\\\.\\pipe\\LayerPipe";

// A server instance as the system makes them: duplex, message mode, 64 KB buffers.
HANDLE MakeInstance(const wchar_t* name = kPipe, DWORD flags = 0, LPSECURITY_ATTRIBUTES security = nullptr) {
  return CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | flags,
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 65536,
                          65536, 0, security);
}

// A descriptor in the string form, released at the end of the scope.
class Descriptor {
 public:
  explicit Descriptor(const wchar_t* text) {
    m_ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &m_attributes.lpSecurityDescriptor,
                                                                nullptr);
    m_attributes.nLength = sizeof m_attributes;
  }
  ~Descriptor() {
    if (m_ok) LocalFree(m_attributes.lpSecurityDescriptor);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  bool Ok() const { return m_ok; }
  LPSECURITY_ATTRIBUTES Get() { return &m_attributes; }

 private:
  SECURITY_ATTRIBUTES m_attributes{};
  BOOL m_ok = FALSE;
};

class PipesTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    m_handles = platform::test::OpenHandleCount();
  }
  void TearDown() override {
    EXPECT_EQ(platform::test::OpenHandleCount(), m_handles) << "a handle was left open";
    SandboxTest::TearDown();
  }

 private:
  size_t m_handles = 0;
};

TEST_F(PipesTest, LongMessageIsReadInPartsAndAnsweredInOneTransaction) {
  HANDLE instance = MakeInstance();
  ASSERT_NE(instance, INVALID_HANDLE_VALUE);
  std::string message(100000, '\0');
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 26);

  std::vector<DWORD> parts, errors;
  std::string received;
  std::thread server([&] {
    ASSERT_TRUE(ConnectNamedPipe(instance, nullptr));
    ULONG pid = 0;
    EXPECT_TRUE(GetNamedPipeClientProcessId(instance, &pid));
    EXPECT_EQ(pid, static_cast<ULONG>(getpid()));
    for (;;) {
      char buffer[32768];
      DWORD got = 0;
      BOOL ok = ReadFile(instance, buffer, sizeof buffer, &got, nullptr);
      parts.push_back(got);
      errors.push_back(ok ? 0 : GetLastError());
      received.append(buffer, got);
      if (ok || GetLastError() != ERROR_MORE_DATA) break;
    }
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(instance, "OK", 3, &written, nullptr));
    EXPECT_TRUE(FlushFileBuffers(instance));
    EXPECT_TRUE(DisconnectNamedPipe(instance));
  });
  char reply[65536];
  DWORD got = 0;
  EXPECT_TRUE(CallNamedPipeW(kPipe, message.data(), static_cast<DWORD>(message.size()), reply, sizeof reply, &got,
                             NMPWAIT_USE_DEFAULT_WAIT))
      << GetLastError();
  server.join();
  EXPECT_EQ(std::string(reply, got), std::string("OK", 3));
  EXPECT_EQ(parts, (std::vector<DWORD>{32768, 32768, 32768, 1696}));
  EXPECT_EQ(errors, (std::vector<DWORD>{ERROR_MORE_DATA, ERROR_MORE_DATA, ERROR_MORE_DATA, 0}));
  EXPECT_EQ(received, message);
  CloseHandle(instance);
}

TEST_F(PipesTest, AWaitForAMessageEndsAtItsDeadlineAtAMessageOrAtTheEnd) {
  HANDLE instance = MakeInstance();
  ASSERT_NE(instance, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WaitForPipeMessage(instance, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING)) << "no client yet";
  HANDLE client = INVALID_HANDLE_VALUE;
  std::thread connector([&] { client = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr); });
  ASSERT_TRUE(ConnectNamedPipe(instance, nullptr));
  connector.join();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WaitForPipeMessage(instance, 20));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(client, "hello", 6, &n, nullptr));
  EXPECT_TRUE(WaitForPipeMessage(instance, 10000));
  // The rest of a message read in parts is there at once.
  char part[2];
  EXPECT_FALSE(ReadFile(instance, part, sizeof part, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_TRUE(WaitForPipeMessage(instance, 0));
  char rest[16];
  EXPECT_TRUE(ReadFile(instance, rest, sizeof rest, &n, nullptr));
  EXPECT_EQ(std::string(rest, n), std::string("llo", 4));
  // The client gone: the wait ends and the read says so.
  CloseHandle(client);
  EXPECT_TRUE(WaitForPipeMessage(instance, 10000));
  EXPECT_FALSE(ReadFile(instance, rest, sizeof rest, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_FALSE(WaitForPipeMessage(nullptr, 0));
  DisconnectNamedPipe(instance);
  CloseHandle(instance);
}

// A raw peer of the instance's socket that sends one message a record at a time, each "more follows"
// record 100 ms after the last (well within a limit of 500 ms a record), for four seconds.
void DripOneMessage(const std::string& socketPath, std::atomic<bool>& stop) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  char header = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && recv(fd, &header, 1, 0) == 1) {
    for (int i = 0; i < 40 && !stop; ++i) {
      send(fd, "\1ab", 3, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    send(fd, "\0cd", 3, MSG_NOSIGNAL);
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(fd);
}

// The limit of SetPipeMessageTimeout covers a message's whole passage: a peer that sends its message a
// record at a time, each in good time, has the read fail at the limit all the same; a peer that reads
// nothing has the writes fail once its side is full, and the flush fail, each within the limit.
TEST_F(PipesTest, AMessagesLimitCoversTheWholeMessageAWriteAndAFlush) {
  using Clock = std::chrono::steady_clock;
  HANDLE instance = MakeInstance();
  ASSERT_NE(instance, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetPipeMessageTimeout(instance, 500));
  std::atomic<bool> stop{false};
  std::thread dripper(DripOneMessage, platform::test::PipeSocketPath(kPipe), std::ref(stop));
  ASSERT_TRUE(ConnectNamedPipe(instance, nullptr));
  char buffer[256];
  DWORD n = 0;
  ASSERT_TRUE(WaitForPipeMessage(instance, 10000));
  auto begin = Clock::now();
  EXPECT_FALSE(ReadFile(instance, buffer, sizeof buffer, &n, nullptr)) << "read whole: " << std::string(buffer, n);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(3000));
  stop = true;
  dripper.join();
  DisconnectNamedPipe(instance);

  // A client that never reads. The writes (and then the flush) would wait for it for good without the
  // limit: they run aside, and the client's end is closed if they are not back in time.
  HANDLE client = INVALID_HANDLE_VALUE;
  std::thread connector([&] { client = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr); });
  ASSERT_TRUE(ConnectNamedPipe(instance, nullptr));
  connector.join();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  auto writes = std::async(std::launch::async, [&] {
    std::string message(1000, 'r');
    DWORD written = 0;
    for (int i = 0; i < 100000; ++i)
      if (!WriteFile(instance, message.data(), static_cast<DWORD>(message.size()), &written, nullptr))
        return std::make_pair(GetLastError(), i);
    return std::make_pair(DWORD{0}, 100000);
  });
  const bool writesBack = writes.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(writesBack) << "a write still waits for the client";
  if (!writesBack) CloseHandle(std::exchange(client, INVALID_HANDLE_VALUE));
  auto [error, count] = writes.get();
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SEM_TIMEOUT)) << "after " << count << " messages";
  EXPECT_GT(count, 0);
  auto flush = std::async(std::launch::async, [&] { return FlushFileBuffers(instance) ? DWORD{0} : GetLastError(); });
  const bool flushBack = flush.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(flushBack) << "the flush still waits for the client";
  if (!flushBack && client != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(client, INVALID_HANDLE_VALUE));
  EXPECT_EQ(flush.get(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  DisconnectNamedPipe(instance);
  CloseHandle(instance);
}

// A client asks whether the server at the other end is root's or its own user's (here: its own); a
// server instance or a handle of another kind has no such server. (Another user's server: the Office
// add-in tests of the desktop integration.)
TEST_F(PipesTest, AClientEndTellsWhetherItsServerIsTrusted) {
  HANDLE instance = MakeInstance();
  ASSERT_NE(instance, INVALID_HANDLE_VALUE);
  HANDLE client = INVALID_HANDLE_VALUE;
  std::thread connector([&] { client = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr); });
  ASSERT_TRUE(ConnectNamedPipe(instance, nullptr));
  connector.join();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(IsNamedPipeServerTrusted(client));
  EXPECT_FALSE(IsNamedPipeServerTrusted(instance));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(IsNamedPipeServerTrusted(event));
  CloseHandle(event);
  CloseHandle(client);
  DisconnectNamedPipe(instance);
  CloseHandle(instance);
}

TEST_F(PipesTest, TenInstancesServeTenClientsAndAnEleventhTimesOut) {
  std::vector<HANDLE> instances;
  std::vector<std::thread> waits;
  for (int i = 0; i < 10; ++i) {
    instances.push_back(MakeInstance());
    ASSERT_NE(instances.back(), INVALID_HANDLE_VALUE);
  }
  for (HANDLE instance : instances) waits.emplace_back([instance] { EXPECT_TRUE(ConnectNamedPipe(instance, nullptr)); });
  std::vector<HANDLE> clients;
  for (int i = 0; i < 10; ++i) {
    HANDLE client = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A free instance is waited for 50 ms; give a slow machine more tries.
    for (int tries = 0; client == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY && tries < 100; ++tries)
      client = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    clients.push_back(client);
  }
  for (auto& wait : waits) wait.join();
  EXPECT_FALSE(ConnectNamedPipe(instances[0], nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));

  char reply[16];
  DWORD got = 0;
  EXPECT_FALSE(CallNamedPipeW(kPipe, const_cast<char*>("x"), 2, reply, sizeof reply, &got, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  EXPECT_FALSE(CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr) !=
               INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));

  // The clients that gave up are dropped: the next client of a freed instance is a live one.
  DisconnectNamedPipe(instances[0]);
  std::thread again([&] {
    ASSERT_TRUE(ConnectNamedPipe(instances[0], nullptr));
    char buffer[16];
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(instances[0], buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), std::string("hi", 3));
    EXPECT_TRUE(WriteFile(instances[0], "OK", 3, &n, nullptr));
  });
  EXPECT_TRUE(CallNamedPipeW(kPipe, const_cast<char*>("hi"), 3, reply, sizeof reply, &got, 5000)) << GetLastError();
  again.join();
  for (HANDLE handle : clients) CloseHandle(handle);
  for (HANDLE handle : instances) CloseHandle(handle);
}

TEST_F(PipesTest, EndsAndMissingPipesGiveTheirErrors) {
  char reply[16];
  DWORD got = 0;
  struct Case {
    const wchar_t* name;
    DWORD error;
  } cases[] = {{L"\\\\.\\pipe\\nobody", ERROR_FILE_NOT_FOUND}, {L"\\\\server\\pipe\\x", ERROR_BAD_NETPATH}};
  for (const Case& c : cases) {
    EXPECT_FALSE(CallNamedPipeW(c.name, const_cast<char*>("x"), 2, reply, sizeof reply, &got, 0));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_FALSE(WaitNamedPipeW(c.name, 0));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(CreateFileW(c.name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(CreateNamedPipeW(L"\\\\.\\nopipe\\x", PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));

  HANDLE instance = MakeInstance();
  ASSERT_NE(instance, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(WaitNamedPipeW(L"\\\\.\\PIPE\\layerpipe", 0)) << "names are case-insensitive";
  std::thread server([&] {
    ASSERT_TRUE(ConnectNamedPipe(instance, nullptr));
    DWORD n = 0;
    // A reply written before the server disconnects is still read by the client.
    EXPECT_TRUE(WriteFile(instance, "bye", 4, &n, nullptr));
    EXPECT_TRUE(DisconnectNamedPipe(instance));
  });
  HANDLE client = CreateFileW(L"\\\\.\\pipe\\LAYERPIPE", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  server.join();
  EXPECT_TRUE(ReadFile(client, reply, sizeof reply, &got, nullptr));
  EXPECT_EQ(std::string(reply, got), std::string("bye", 4));
  EXPECT_FALSE(ReadFile(client, reply, sizeof reply, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(client);

  // The client closes: the server's read gives 109, its write to the gone client 232.
  std::thread closer([&] {
    HANDLE other = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    for (int tries = 0; other == INVALID_HANDLE_VALUE && tries < 100; ++tries)
      other = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    CloseHandle(other);
  });
  ASSERT_TRUE(ConnectNamedPipe(instance, nullptr));
  closer.join();
  EXPECT_FALSE(ReadFile(instance, reply, sizeof reply, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_FALSE(WriteFile(instance, "x", 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
  CloseHandle(instance);
  EXPECT_FALSE(WaitNamedPipeW(kPipe, 0)) << "the pipe goes with its last instance";
}

// Asking whether a pipe is there never reaches its server, which would take the question for a client
// (one that serves a single client finds it gone before it said anything). A raw server on the pipe's
// socket sees no connection however often somebody waits for the pipe.
TEST_F(PipesTest, AWaitForThePipeIsNotTakenForAClient) {
  HANDLE instance = MakeInstance();
  ASSERT_NE(instance, INVALID_HANDLE_VALUE);
  const std::string path = platform::test::PipeSocketPath(kPipe);
  CloseHandle(instance);
  const int server = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ASSERT_EQ(listen(server, 16), 0);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(WaitNamedPipeW(kPipe, 0));
  pollfd watch{server, POLLIN, 0};
  EXPECT_EQ(poll(&watch, 1, 0), 0) << "a wait for the pipe connected to its server";
  close(server);  // the socket file stays, with nobody listening
  EXPECT_FALSE(WaitNamedPipeW(kPipe, 0));
  unlink(path.c_str());
}

TEST_F(PipesTest, ANameServedByAnotherProcessIsRefusedAndAStaleOneReplaced) {
  ForkedChild child([instance = HANDLE(nullptr)](char command) mutable {
    if (command == 'c') instance = MakeInstance(L"\\\\.\\pipe\\Shared");
    return instance != INVALID_HANDLE_VALUE ? 'O' : 'X';
  });
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.Send('c'), 'O');
  EXPECT_TRUE(WaitNamedPipeW(L"\\\\.\\pipe\\shared", 0));
  for (DWORD flags : {DWORD{0}, DWORD{FILE_FLAG_FIRST_PIPE_INSTANCE}}) {
    EXPECT_EQ(MakeInstance(L"\\\\.\\pipe\\SHARED", flags), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  child.Kill();  // its socket file stays behind, with no server
  EXPECT_FALSE(WaitNamedPipeW(L"\\\\.\\pipe\\shared", 0));
  HANDLE first = MakeInstance(L"\\\\.\\pipe\\Shared", FILE_FLAG_FIRST_PIPE_INSTANCE);
  ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(MakeInstance(L"\\\\.\\pipe\\Shared", FILE_FLAG_FIRST_PIPE_INSTANCE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(first);
}

TEST_F(PipesTest, DescriptorsInTheStringForm) {
  struct Case {
    const wchar_t* text;
    bool valid;
  } cases[] = {
      {L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;IU)", true},
      {L"O:SYG:SYD:P(A;OICI;GA;;;OW)(A;;0x12019f;;;S-1-22-1-1000)", true},
      {L"D:NO_ACCESS_CONTROL", true},
      {L"D:(D;;GA;;;WD)", false},      // deny entries are not read
      {L"D:(A;;GA;;;AN)", false},      // an account not known here
      {L"D:(A;;GA;;;S-1-22-1-x)", false},
      {L"D:(A;;GA;;;SY", false},
      {L"S:(AU;;GA;;;WD)", false},
  };
  for (const Case& c : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ULONG size = 0;
    BOOL ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(c.text, SDDL_REVISION_1, &descriptor, &size);
    EXPECT_EQ(ok != FALSE, c.valid) << static_cast<const void*>(c.text);
    if (ok) {
      EXPECT_GT(size, 0u);
      LocalFree(descriptor);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }
}

// Lets another user reach the sandbox's runtime folder (the test runs as root).
void OpenRuntimeToOthers(const std::string& root) {
  for (const std::string& folder : {root, root + "/run"}) chmod(folder.c_str(), 0755);
}

TEST_F(PipesTest, AnotherUidIsRefusedBeforeItsRequestIsReadUnlessTheDescriptorAdmitsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another uid";
  // The child runs under another uid and answers 'O' when its transaction got "OK", else the error's
  // first letter ('D' for 5).
  ForkedChild other([](char) {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 'S';
    char reply[8];
    DWORD got = 0;
    if (CallNamedPipeW(kPipe, const_cast<char*>("other"), 6, reply, sizeof reply, &got, 2000)) return 'O';
    return GetLastError() == ERROR_ACCESS_DENIED ? 'D' : 'E';
  });
  ASSERT_TRUE(other.Started());
  OpenRuntimeToOthers(Box().Root());

  struct Case {
    const wchar_t* descriptor;  // null: none
    char answer;
  } cases[] = {{nullptr, 'D'}, {L"D:(A;;GA;;;SY)(A;;GA;;;OW)", 'D'}, {L"D:(A;;GA;;;IU)", 'O'}};
  for (const Case& c : cases) {
    std::unique_ptr<Descriptor> descriptor;
    if (c.descriptor) descriptor = std::make_unique<Descriptor>(c.descriptor);
    HANDLE instance = MakeInstance(kPipe, 0, descriptor ? descriptor->Get() : nullptr);
    ASSERT_NE(instance, INVALID_HANDLE_VALUE);
    std::string first;
    std::thread server([&] {
      ASSERT_TRUE(ConnectNamedPipe(instance, nullptr));
      char buffer[16];
      DWORD n = 0;
      if (ReadFile(instance, buffer, sizeof buffer, &n, nullptr)) first.assign(buffer, n ? n - 1 : 0);
      WriteFile(instance, "OK", 3, &n, nullptr);
      FlushFileBuffers(instance);
      DisconnectNamedPipe(instance);
    });
    EXPECT_EQ(other.Send('t'), c.answer);
    if (c.answer == 'D') {
      // The refused client never reached the server: the next one it takes is ours.
      char reply[8];
      DWORD got = 0;
      EXPECT_TRUE(CallNamedPipeW(kPipe, const_cast<char*>("own"), 4, reply, sizeof reply, &got, 5000));
    }
    server.join();
    EXPECT_EQ(first, c.answer == 'D' ? "own" : "other");
    CloseHandle(instance);
  }
}

// Another user's process binds a name first in the shared folder (as one would squat the service's
// "$SYSTEM"): a client of a third user refuses that server (5) rather than hand it a request; root makes
// the name all the same, in a folder only root can write, and clients then reach root's server.
TEST_F(PipesTest, AnotherUsersServerNeitherTakesRootsNameNorServesAClient) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes under other uids";
  const wchar_t kSquatted[] = L"\\\\.\\pipe\\Tarvo$SYSTEM";
  ForkedChild squatter([instance = HANDLE(nullptr)](char command) mutable {
    if (command != 's') return '?';
    if (setgid(65534) != 0 || setuid(65534) != 0) return 'S';
    instance = MakeInstance(L"\\\\.\\pipe\\Tarvo$SYSTEM", 0, nullptr);
    return instance != INVALID_HANDLE_VALUE ? 'O' : 'X';
  });
  ForkedChild client([dropped = false](char command) mutable {
    if (command != 'c') return '?';
    if (!dropped && (setgid(1) != 0 || setuid(1) != 0)) return 'S';
    dropped = true;
    char reply[8];
    DWORD got = 0;
    if (CallNamedPipeW(L"\\\\.\\pipe\\Tarvo$SYSTEM", const_cast<char*>("hello"), 6, reply, sizeof reply, &got, 1000))
      return 'O';
    return GetLastError() == ERROR_ACCESS_DENIED ? 'D' : 'E';
  });
  ASSERT_TRUE(squatter.Started());
  ASSERT_TRUE(client.Started());
  OpenRuntimeToOthers(Box().Root());
  const std::string shared = Box().Root() + "/run/pipe";
  mkdir(shared.c_str(), 01777);
  chmod(shared.c_str(), 01777);  // the shared folder, as a user's server makes it

  ASSERT_EQ(squatter.Send('s'), 'O');
  ULONG owner = 0;
  ASSERT_TRUE(GetNamedPipeServerUid(kSquatted, &owner));
  EXPECT_EQ(owner, 65534u);
  EXPECT_EQ(client.Send('c'), 'D') << "a server of another user is refused";

  Descriptor users(L"D:(A;;GA;;;IU)");  // as the service's pipe admits the local users
  ASSERT_TRUE(users.Ok());
  HANDLE instance = MakeInstance(kSquatted, 0, users.Get());
  ASSERT_NE(instance, INVALID_HANDLE_VALUE) << "root's name is root's: " << GetLastError();
  ASSERT_TRUE(GetNamedPipeServerUid(kSquatted, &owner));
  EXPECT_EQ(owner, 0u);
  std::string first;
  std::thread server([&] {
    if (!ConnectNamedPipe(instance, nullptr)) return;
    char buffer[16];
    DWORD n = 0;
    if (ReadFile(instance, buffer, sizeof buffer, &n, nullptr)) first.assign(buffer, n ? n - 1 : 0);
    WriteFile(instance, "OK", 3, &n, nullptr);
    FlushFileBuffers(instance);
    DisconnectNamedPipe(instance);
  });
  const char answer = client.Send('c');
  EXPECT_EQ(answer, 'O');
  if (answer != 'O') {  // ends the server's wait when no client came
    char reply[8];
    DWORD got = 0;
    CallNamedPipeW(kSquatted, const_cast<char*>("x"), 2, reply, sizeof reply, &got, 1000);
  }
  server.join();
  EXPECT_EQ(first, "hello");
  CloseHandle(instance);
  struct stat st {};
  ASSERT_EQ(lstat((Box().Root() + "/run/root-pipe").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// No other user can hold a user's server back through a lock: neither the lock everyone could take
// nor a folder squatted under the name of the user's own lock keeps the server from listening.
TEST_F(PipesTest, AnotherUsersLockNeverHoldsBackAUsersServer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes under other uids";
  const std::string shared = Box().Root() + "/run/pipe";
  // The user's server, ended by an alarm should it wait for good: 'O' when it listened within 3 s.
  ForkedChild user([](char command) {
    if (command != 's') return '?';
    if (getuid() != 1001 && (setgid(1001) != 0 || setuid(1001) != 0)) return 'S';
    alarm(10);
    const auto start = std::chrono::steady_clock::now();
    HANDLE instance = MakeInstance(L"\\\\.\\pipe\\UserPipe");
    const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(3);
    alarm(0);
    if (instance == INVALID_HANDLE_VALUE) return 'X';
    CloseHandle(instance);
    return quick ? 'O' : 'T';
  });
  // Another user holds every lock it can reach: 'l' the shared folder's, 'm' one in a folder of its
  // own under the name of the user's.
  ForkedChild other([shared, held = std::vector<int>()](char command) mutable {
    if (getuid() != 65534 && (setgid(65534) != 0 || setuid(65534) != 0)) return 'S';
    std::string path = shared + "/%lock";
    if (command == 'm') {
      mkdir((shared + "/%user-1001").c_str(), 0755);
      path = shared + "/%user-1001/pipe.lock";
    }
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) return 'E';
    held.push_back(fd);
    return 'O';
  });
  ASSERT_TRUE(user.Started());
  ASSERT_TRUE(other.Started());
  OpenRuntimeToOthers(Box().Root());
  mkdir(shared.c_str(), 01777);
  chmod(shared.c_str(), 01777);

  ASSERT_EQ(other.Send('l'), 'O');
  ASSERT_EQ(other.Send('m'), 'O');
  EXPECT_EQ(user.Send('s'), 'O');
  // The user's own lock folder, when the user makes it, is the user's alone.
  std::remove((shared + "/%user-1001/pipe.lock").c_str());
  rmdir((shared + "/%user-1001").c_str());
  EXPECT_EQ(user.Send('s'), 'O');
  struct stat st {};
  ASSERT_EQ(lstat((shared + "/%user-1001").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1001u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// The records a peer in another language speaks, through socat: a message of 100,000 bytes sent as a
// record of 65,535 bytes with more to follow and one of the rest, then the reply read back.
TEST_F(PipesTest, ARawPeerSpeaksTheRecords) {
  if (std::system("command -v socat >/dev/null 2>&1") != 0) GTEST_SKIP() << "socat is not installed";
  HANDLE instance = MakeInstance();
  ASSERT_NE(instance, INVALID_HANDLE_VALUE);
  std::string message(100000, 'm');
  std::string records = std::string(1, '\1') + message.substr(0, 65535) + std::string(1, '\0') + message.substr(65535);
  const std::string input = Box().Root() + "/records", output = Box().Root() + "/reply";
  std::ofstream(input, std::ios::binary) << records;

  std::string received;
  std::thread server([&] {
    ASSERT_TRUE(ConnectNamedPipe(instance, nullptr));
    std::vector<char> buffer(200000);
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(instance, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) << GetLastError();
    received.assign(buffer.data(), n);
    EXPECT_TRUE(WriteFile(instance, "OK", 3, &n, nullptr));
    FlushFileBuffers(instance);
    DisconnectNamedPipe(instance);
  });
  std::string command = "socat -b 65536 -t 5 - UNIX-CONNECT:" + platform::test::PipeSocketPath(kPipe) + ",type=5 <" +
                        input + " >" + output;
  EXPECT_EQ(std::system(command.c_str()), 0);
  server.join();
  EXPECT_EQ(received, message);
  std::ifstream in(output, std::ios::binary);
  std::string reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(reply, std::string("\2\0OK\0", 5)) << "\"instance connected\", then the reply as one last record";
  CloseHandle(instance);
}

}  // namespace
