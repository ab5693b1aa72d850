// The record of the last login reply: capability operations, texts and the record's lock.
#include <gtest/gtest.h>

#include <thread>

#include "../../config/ServiceConfigurationTestSupport.h"
#include "app/LoginData.h"
#include "config/FeatureManager.h"
#include "windows.h"

namespace {

TEST(LoginData, HasNoCapabilityBeforeTheFirstLogin) {
  CLoginData data;
  for (int number = -1; number <= 12; ++number) EXPECT_FALSE(data.HasCapability(number)) << number;
}

TEST(LoginData, EachLoginReplacesTheCapabilities) {
  CLoginData data;
  data.SetCapabilities({3, 5, 5, 11});  // a number given twice is held twice, and found
  for (int number : {3, 5, 11}) EXPECT_TRUE(data.HasCapability(number)) << number;
  EXPECT_FALSE(data.HasCapability(4));
  data.SetCapabilities({5});
  EXPECT_TRUE(data.HasCapability(5));
  for (int number : {3, 11}) EXPECT_FALSE(data.HasCapability(number)) << number;
  data.SetCapabilities({});
  EXPECT_FALSE(data.HasCapability(5));
}

TEST(LoginData, TwelveTextsStartEmptyAndOthersAreNotKept) {
  CLoginData data;
  for (int i = 0; i < CLoginData::kTextCount; ++i) EXPECT_EQ(data.GetText(i), L"") << i;
  data.SetText(0, L"first");
  data.SetText(11, L"last");
  data.SetText(12, L"outside");
  data.SetText(-1, L"outside");
  EXPECT_EQ(data.GetText(0), L"first");
  EXPECT_EQ(data.GetText(11), L"last");
  EXPECT_EQ(data.GetText(12), L"");
  EXPECT_EQ(data.GetText(-1), L"");
}

// The feature switches read the record through its lock: a login reply being written holds readers.
TEST(LoginData, ReadersWaitWhileTheRecordIsLocked) {
  CLoginData data;
  data.SetCapabilities({7});
  ASSERT_TRUE(data.Lock());
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool seen = false;
  std::thread reader([&] {
    seen = data.HasCapability(7);
    SetEvent(done);
  });
  // The reader cannot finish while the lock is held; without the lock it would be through at once.
  EXPECT_EQ(WaitForSingleObject(done, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  data.Unlock();
  EXPECT_EQ(WaitForSingleObject(done, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  reader.join();
  EXPECT_TRUE(seen);
  CloseHandle(done);
}

// The record's one reader: the feature switches of the capabilities 3 to 11.
using LoginDataFeatures = tarvo::test::ServiceConfigurationTest;

TEST_F(LoginDataFeatures, TheGrantedCapabilitiesSetTheFeatureLetters) {
  CLoginData data;
  CFeatureManager features(nullptr);
  data.SetCapabilities({0, 1, 2, 3, 8, 11});
  features.SetFromCapabilities(data);
  EXPECT_EQ(m_configuration.GetFeatureCache(), L"P1x0n0r020B1$0L0R1");
  data.SetCapabilities({4});
  features.SetFromCapabilities(data);
  EXPECT_EQ(m_configuration.GetFeatureCache(), L"P0x1n0r020B0$0L0R0");
}

}  // namespace
