#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "../../config/ConfigTestSupport.h"
#include "ForkedChild.h"
#include "app/ApplicationMutex.h"
#include "config/BrandLoader.h"
#include "config/TarvoClientSettings.h"
#include "windows.h"

namespace {

using tarvo::test::ConfigTest;
using tarvo::test::ForkedChild;

const wchar_t kFolder[] = L"C:\\Data\\My Agent";
// The neutral brand has an empty product name.
const wchar_t kClientName[] = L"CLIENT~C:$Data$My_Agent~";
const wchar_t kServiceName[] = L"SERVICE~C:$Data$My_Agent~";

// Another thread that holds a named mutex until told to let go (a holder other than the test's thread).
class Holder {
 public:
  explicit Holder(const std::wstring& name) {
    std::promise<DWORD> taken;
    std::future<DWORD> result = taken.get_future();
    m_thread = std::thread([this, name, &taken] {
      HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
      taken.set_value(WaitForSingleObject(mutex, 1000));
      m_letGo.get_future().wait();
      ReleaseMutex(mutex);
      CloseHandle(mutex);
    });
    m_waitResult = result.get();
  }
  ~Holder() {
    m_letGo.set_value();
    m_thread.join();
  }
  DWORD WaitResult() const { return m_waitResult; }

 private:
  std::promise<void> m_letGo;
  std::thread m_thread;
  DWORD m_waitResult = WAIT_FAILED;
};

// The result of a 0 ms wait on the named mutex from a thread of its own (which releases what it gets).
DWORD TryFromOtherThread(const std::wstring& name) {
  DWORD result = WAIT_FAILED;
  std::thread([&] {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    result = WaitForSingleObject(mutex, 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
    CloseHandle(mutex);
  }).join();
  return result;
}

// The commands of a second agent process (a ForkedChild, forked before the test touches the mutex):
// 'c' AcquireClientMutex, 'p' IsClientRunning, 'r' Release, 's' the start-up mutex's Acquire, 'u' its
// Release. Answers 'Y' for true, 'N' for false, 'O' for done.
char AgentCommand(char command) {
  static CApplicationMutex* app = new CApplicationMutex;
  static CStartupMutex* startup = new CStartupMutex;
  switch (command) {
    case 'c': return app->AcquireClientMutex() ? 'Y' : 'N';
    case 'p': return app->IsClientRunning() ? 'Y' : 'N';
    case 'r': app->Release(); return 'O';
    case 's': return startup->Acquire(L"My Agent", kFolder) ? 'Y' : 'N';
    case 'u': startup->Release(); return 'O';
    default: return '?';
  }
}

class ApplicationMutexTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    m_brand = std::make_unique<CBrandLoader>();
    m_settings = std::make_unique<TarvoClientSettings>(false);
    m_settings->SetConfigFolder(kFolder);
  }
  void TearDown() override {
    m_settings.reset();
    m_brand.reset();
    ConfigTest::TearDown();
  }
  std::unique_ptr<CBrandLoader> m_brand;
  std::unique_ptr<TarvoClientSettings> m_settings;
};

TEST(ApplicationMutexNames, KindProductAndFolderMadeSafe) {
  EXPECT_EQ(CApplicationMutex::MakeMutexName(L"CLIENT", L"My Agent", kFolder), L"CLIENTMY_AGENT~C:$Data$My_Agent~");
  EXPECT_EQ(CApplicationMutex::MakeMutexName(L"SERVICE", L"My Agent", kFolder), L"SERVICEMY_AGENT~C:$Data$My_Agent~");
  // The start-up mutex keeps the product name's case.
  EXPECT_EQ(CStartupMutex::MakeMutexName(L"My Agent", kFolder),
            L"My_Agent_{3BA16EFB-0F5F-4c3e-A2FC-7C77D0BB8A23}_C:$Data$My_Agent");
}

TEST_F(ApplicationMutexTest, AgentStatusPathLiesInTheConfigurationFolder) {
  EXPECT_EQ(GetAgentStatusPath(), L"C:\\Data\\My Agent\\agent-status.xml");
}

TEST_F(ApplicationMutexTest, ClientMutexTakenTwiceHoldsOneHandleUntilReleasedTwice) {
  size_t handles = platform::test::OpenHandleCount();
  {
    CApplicationMutex mutex;
    EXPECT_EQ(g_AppMutex(), &mutex);
    EXPECT_TRUE(mutex.AcquireClientMutex());
    EXPECT_TRUE(mutex.AcquireClientMutex());
    EXPECT_EQ(platform::test::OpenHandleCount(), handles + 1);
    // The name comes from the brand's product name and the configuration folder.
    EXPECT_EQ(TryFromOtherThread(kClientName), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(TryFromOtherThread(kServiceName), WAIT_OBJECT_0);
    EXPECT_TRUE(mutex.IsClientRunning());

    mutex.Release();
    EXPECT_EQ(platform::test::OpenHandleCount(), handles);
    EXPECT_EQ(TryFromOtherThread(kClientName), WAIT_OBJECT_0);
    mutex.Release();
    EXPECT_EQ(platform::test::OpenHandleCount(), handles);
    EXPECT_FALSE(mutex.IsClientRunning());

    EXPECT_TRUE(mutex.AcquireServiceMutex());
    EXPECT_EQ(TryFromOtherThread(kServiceName), static_cast<DWORD>(WAIT_TIMEOUT));
  }
  // The destructor let the service mutex go.
  EXPECT_EQ(g_AppMutex(), nullptr);
  EXPECT_EQ(platform::test::OpenHandleCount(), handles);
  EXPECT_EQ(TryFromOtherThread(kServiceName), WAIT_OBJECT_0);
}

TEST_F(ApplicationMutexTest, ClientMutexHeldElsewhereIsRunningAndCannotBeTaken) {
  CApplicationMutex mutex;
  size_t handles = platform::test::OpenHandleCount();
  EXPECT_FALSE(mutex.IsClientRunning());
  EXPECT_EQ(platform::test::OpenHandleCount(), handles);
  {
    Holder holder(kClientName);
    ASSERT_EQ(holder.WaitResult(), WAIT_OBJECT_0);
    EXPECT_TRUE(mutex.IsClientRunning());
    EXPECT_FALSE(mutex.AcquireClientMutex());
  }
  EXPECT_EQ(platform::test::OpenHandleCount(), handles);
  EXPECT_TRUE(mutex.AcquireClientMutex());
}

TEST_F(ApplicationMutexTest, StartupMutexReleaseOnlyUndoesASuccessfulAcquire) {
  size_t handles = platform::test::OpenHandleCount();
  const std::wstring name = CStartupMutex::MakeMutexName(L"My Agent", kFolder);
  {
    CStartupMutex startup;
    EXPECT_EQ(g_StartupMutex(), &startup);
    startup.Release();  // never acquired: nothing happens
    EXPECT_TRUE(startup.Acquire(L"My Agent", kFolder));
    EXPECT_EQ(TryFromOtherThread(name), static_cast<DWORD>(WAIT_TIMEOUT));
    startup.Release();
    EXPECT_EQ(TryFromOtherThread(name), WAIT_OBJECT_0);
    startup.Release();
    EXPECT_EQ(TryFromOtherThread(name), WAIT_OBJECT_0);
  }
  EXPECT_EQ(g_StartupMutex(), nullptr);
  EXPECT_EQ(platform::test::OpenHandleCount(), handles);
}

TEST_F(ApplicationMutexTest, StartupMutexHeldElsewhereGivesUp) {
  const std::wstring name = CStartupMutex::MakeMutexName(L"My Agent", kFolder);
  CStartupMutex startup;
  Holder holder(name);
  ASSERT_EQ(holder.WaitResult(), WAIT_OBJECT_0);
  EXPECT_FALSE(startup.Acquire(L"My Agent", kFolder));
  startup.Release();  // not owned: the holder keeps it
  EXPECT_EQ(TryFromOtherThread(name), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(ApplicationMutexTest, AnotherProcessSeesTheClientMutexHeldAndAProbeKeepsNothing) {
  ForkedChild child(AgentCommand);
  ASSERT_TRUE(child.Started());
  CApplicationMutex mutex;
  size_t handles = platform::test::OpenHandleCount();

  // Nobody holds it: the probe says so and leaves the mutex free for the other process.
  EXPECT_FALSE(mutex.IsClientRunning());
  EXPECT_EQ(platform::test::OpenHandleCount(), handles);
  ASSERT_EQ(child.Send('c'), 'Y');

  // The other process holds it: running, and not to be taken here.
  EXPECT_TRUE(mutex.IsClientRunning());
  EXPECT_FALSE(mutex.AcquireClientMutex());
  EXPECT_EQ(platform::test::OpenHandleCount(), handles);
  EXPECT_EQ(child.Send('p'), 'Y');
  EXPECT_EQ(child.Send('r'), 'O');

  // This process holds it: the other one sees it running and cannot take it.
  EXPECT_TRUE(mutex.AcquireClientMutex());
  EXPECT_EQ(child.Send('p'), 'Y');
  EXPECT_EQ(child.Send('c'), 'N');
  EXPECT_TRUE(mutex.AcquireServiceMutex()) << "the service mutex is another name";
  mutex.Release();
  // The other process's probe leaves nothing held either: this process takes the mutex after it.
  EXPECT_EQ(child.Send('p'), 'N');
  EXPECT_TRUE(mutex.AcquireClientMutex());
  mutex.Release();

  // A holder that dies frees it.
  ASSERT_EQ(child.Send('c'), 'Y');
  EXPECT_FALSE(mutex.AcquireClientMutex());
  child.Kill();
  EXPECT_FALSE(mutex.IsClientRunning());
  EXPECT_TRUE(mutex.AcquireClientMutex());
}

TEST_F(ApplicationMutexTest, StartupMutexOfAnotherProcessMakesTheStartGiveUpAfter100ms) {
  ForkedChild child(AgentCommand);
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.Send('s'), 'Y');
  CStartupMutex startup;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(startup.Acquire(L"My Agent", kFolder));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(99));
  EXPECT_EQ(child.Send('u'), 'O');
  EXPECT_TRUE(startup.Acquire(L"My Agent", kFolder));
  EXPECT_EQ(child.Send('s'), 'N');
  startup.Release();
  EXPECT_EQ(child.Send('s'), 'Y');
}

TEST_F(ApplicationMutexTest, AMutexThatCannotBeCreatedIsReportedAndNotHeld) {
  // A file where the runtime folder should be: no lock file can be made.
  WriteFileBytes("runfile", "x");
  setenv("TARVO_RUNTIME_DIR", Posix("runfile").c_str(), 1);
  CApplicationMutex mutex;
  EXPECT_FALSE(mutex.AcquireClientMutex());
  EXPECT_TRUE(Logged("Check Failed: \"hMutex != INVALID_HANDLE_VALUE\""));
  EXPECT_FALSE(mutex.IsClientRunning());
  CStartupMutex startup;
  EXPECT_FALSE(startup.Acquire(L"My Agent", kFolder));
  startup.Release();
}

}  // namespace
