#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "../../config/ConfigTestSupport.h"
#include "app/ApplicationMutex.h"
#include "config/BrandLoader.h"
#include "config/TarvoClientSettings.h"
#include "windows.h"

namespace {

using tarvo::test::ConfigTest;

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

}  // namespace
