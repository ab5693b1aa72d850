// Feature switches over the agent configuration's "feature_cache".
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "ServiceConfigurationTestSupport.h"
#include "config/FeatureManager.h"

namespace tarvo::test {
namespace {

// Stands in for the server's login reply: a capability counts as granted when its number is in the
// set given at construction.
class Reply : public ILoginReplyRecord {
 public:
  explicit Reply(std::set<int> numbers) : m_numbers(std::move(numbers)) {}
  bool HasCapability(int number) override { return m_numbers.count(number) != 0; }

 private:
  std::set<int> m_numbers;
};

class FeatureManagerTest : public ServiceConfigurationTest {
 protected:
  // Gets no object of its own, yet the tests read its changes back from m_configuration's feature
  // cache.
  CFeatureManager m_features{nullptr};
};

// A letter missing from the cache takes its own default: 2, L, $ and P are off, the seven letters
// of the second line are on.
TEST_F(FeatureManagerTest, EmptyCacheGivesTheDefaults) {
  for (wchar_t letter : std::wstring(L"2L$P")) EXPECT_FALSE(m_features.IsEnabled(letter)) << char(letter);
  for (wchar_t letter : std::wstring(L"BRxnrKz")) EXPECT_TRUE(m_features.IsEnabled(letter)) << char(letter);
}

TEST_F(FeatureManagerTest, CapabilitiesSetTheNineLetters) {
  m_features.SetFromCapabilities(*std::make_unique<Reply>(std::set<int>{7, 8}));
  // The text is pairs of letter and state, so this reads P0 x0 n0 r0 21 B1 $0 L0 R0. The two
  // granted numbers switch on 2 and B; the other seven letters get an explicit 0, which overrides
  // a default of on, as for x, n, r and R.
  EXPECT_EQ(m_configuration.GetFeatureCache(), L"P0x0n0r021B1$0L0R0");
  m_features.SetFeature(L'K', L'0');
  m_features.SetFromCapabilities(*std::make_unique<Reply>(std::set<int>{}));
  for (wchar_t letter : std::wstring(L"BRxnr2")) EXPECT_FALSE(m_features.IsEnabled(letter)) << char(letter);
  EXPECT_FALSE(m_features.IsEnabled(L'K'));  // not a capability: keeps its state
  m_features.SetFeature(L'K', L'1');
  EXPECT_EQ(m_configuration.GetFeatureCache(), L"P0x0n0r020B0$0L0R0K1");  // the pair keeps its place
}

TEST_F(FeatureManagerTest, PairsAreReadAtEvenPositionsOnly) {
  struct Case { const wchar_t* cache; wchar_t letter; bool on; };
  // With "2B", B stands where a state belongs, so the letter is not found and its default (on)
  // answers. In "21B" the B has no state after it and is dropped, with the same result.
  const Case cases[] = {{L"B0", L'B', false}, {L"x0", L'0', true},   // '0' only stands as a state
                        {L"2B", L'B', true},  {L"21B", L'B', true},  // odd length: last character dropped
                        {L"2x", L'2', false}, {L"P1", L'P', true}};
  for (const Case& c : cases) EXPECT_EQ(CFeatureManager::IsEnabledIn(c.cache, c.letter), c.on) << _W2S(c.cache);
  // The lone B is no pair, so B0 is appended instead of replacing it. Read again, the text is 21,
  // BB and a leftover 0.
  EXPECT_EQ(CFeatureManager::WithFeature(L"21B", L'B', L'0'), L"21BB0");  // a misaligned text stays so
}

TEST_F(FeatureManagerTest, ConcurrentUpdatesAreNotLost) {
  const std::wstring letters = L"abcdefghij";
  std::vector<std::thread> threads;
  for (wchar_t letter : letters)
    threads.emplace_back([&, letter] {
      // An update rewrites one pair inside a shared text, so two threads starting from the same
      // old text could drop each other's letter. The last round is i = 49, which is odd, so every
      // letter ends as 1.
      for (int i = 0; i < 50; ++i) m_features.SetFeature(letter, i % 2 ? L'1' : L'0');
    });
  for (auto& thread : threads) thread.join();
  std::wstring cache = m_configuration.GetFeatureCache();
  // Ten letters make 20 characters: a lost pair would shorten the text, a doubled one would
  // lengthen it.
  EXPECT_EQ(cache.size(), 2 * letters.size());
  for (wchar_t letter : letters) EXPECT_TRUE(m_features.IsEnabled(letter)) << char(letter);
}

}  // namespace
}  // namespace tarvo::test
