// The settings store: typed reads, what counts as a change, change processing, publication and merging.
#include <gtest/gtest.h>

#include "Core/engine/GlobalRequestQueue.h"
#include "Core/PlatformSupport.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XmlWriter.h"
#include "SettingsTestSupport.h"

namespace tarvo::test {
namespace {

// Drives a settings store through set, save, tick and scoreboard calls and reads the outcome from
// outside: a watcher records the type name of each change call, a recording scoreboard keeps the
// published reports, and counters on the store show autostarts and signals. The tests turn on one
// distinction. A counted change makes the store dirty, and the next Tick processes and publishes
// it, while values merged from a peer are stored without being counted. Tests that attach a
// scoreboard or watcher detach it before their locals are destroyed.
class CountingWatcher : public SettingsChangeNotification {
 public:
  void OnSettingChanged(const std::wstring& type) override { calls.push_back(type); }
  std::vector<std::wstring> calls;
};

// A "$configuration" report of the values under the name, as the peer's scoreboard sends it.
CScoreboardNotification ConfigurationEnvelope(const std::wstring& name, const std::map<std::wstring, std::wstring>& values) {
  // The type name comes from the report, but the envelope's name comes from the caller, so a test
  // can send a valid report under a name the store must ignore.
  CScoreboardConfigurationReport report;
  report.SetValues(values);
  CScoreboardNotification envelope(report.GetTypeName(), name);
  envelope.SetObject(report);
  return envelope;
}

using SettingsStore = SettingsTest;

TEST_F(SettingsStore, TypedReadsFollowTheTextRules) {
  TestStore store;
  struct Case { const wchar_t* text; bool asBool; int asInt; };
  // Bool matches the exact texts "true" and "1", so " 1" is false, while the number skips the
  // leading space and gives 1. "-7x" stops at the x and gives -7. Cutting to 32 bits instead of
  // clamping would turn 5368709120 into 1073741824 and 4294967296 into 0.
  const Case cases[] = {{L"true", true, 0}, {L"1", true, 1}, {L"TRUE", false, 0}, {L"yes", false, 0},
                        {L" 1", false, 1}, {L"-7x", false, -7}, {L"abc", false, 0},
                        // Beyond int the number clamps: a large limit never reads as a small one.
                        {L"5368709120", false, 2147483647}, {L"4294967296", false, 2147483647},
                        {L"-4294967296", false, -2147483647 - 1}};
  for (const Case& c : cases) {
    store.SetValue(L"k", c.text, false);
    EXPECT_EQ(store.GetBool(L"k"), c.asBool) << _W2S(c.text);
    EXPECT_EQ(store.GetInt(L"k"), c.asInt) << _W2S(c.text);
  }
  EXPECT_EQ(store.GetString(L"absent"), L"");
}

TEST_F(SettingsStore, SettingTheDefaultOrTheSameValueIsNoChange) {
  TestStore store;
  store.defaults[L"d"] = L"5";
  // A value equal to the default leaves no entry behind, so HasValue is false although GetString
  // still answers "5" from the defaults.
  store.SetValue(L"d", L"5", false);
  EXPECT_FALSE(store.HasValue(L"d"));
  EXPECT_FALSE(store.IsDirty());
  EXPECT_EQ(store.GetString(L"d"), L"5");

  store.SetValue(L"a", L"x", false);
  EXPECT_TRUE(store.IsDirty());
  // Save clears the dirty flag, so the check below sees only what the next two calls do.
  store.Save(L"");
  store.SetValue(L"a", L"x", false);
  store.SetValue(L"a", L"y", true);  // only-if-absent on a present key
  EXPECT_FALSE(store.IsDirty());
  EXPECT_EQ(store.GetString(L"a"), L"x");

  // SetAll with false stores the value but does not count it as a change, unlike SetValue.
  store.SetAll({{L"bulk", L"1"}}, false);
  EXPECT_FALSE(store.IsDirty());
  EXPECT_EQ(store.GetString(L"bulk"), L"1");
}

TEST_F(SettingsStore, DiffersAndExport) {
  TestStore a, b;
  a.SetValue(L"k", L"1", false);
  b.SetValue(L"k", L"1", false);
  EXPECT_FALSE(a.Differs(b));
  b.SetValue(L"extra", L"2", false);
  // "extra" exists only in b, so a must also notice a key it does not hold itself; comparing just
  // its own keys would miss it.
  EXPECT_TRUE(a.Differs(b));
  EXPECT_TRUE(b.Differs(a));

  TestStore target;
  target.defaults[L"k"] = L"1";
  target.SetValue(L"old", L"gone", false);
  // The export replaces the target's content: "old" disappears, and "k" gets no entry because its
  // value "1" is already the target's default.
  b.ExportTo(target);
  EXPECT_FALSE(target.HasValue(L"k"));  // equal to the target's default
  EXPECT_FALSE(target.HasValue(L"old"));
  EXPECT_EQ(target.GetString(L"extra"), L"2");
}

TEST_F(SettingsStore, ATickSavesTellsWatchersAndPublishesWithoutPrivateKeys) {
  CGlobalRequestQueue queue(1);
  RecordingScoreboard scoreboard;
  TestStore store;
  store.defaults[L"merged"] = L"m";
  CountingWatcher watcher;
  store.AttachScoreboard(&scoreboard);

  store.Tick();  // nothing changed: nothing happens
  EXPECT_TRUE(scoreboard.Reports().empty());

  store.SetValue(L"$private", L"p", false);
  store.SetValue(L"public", L"v", false);
  store.Tick();
  // The report may arrive after Tick has returned, so the test waits, and stops here if none
  // comes, before at(0) reads an empty list.
  ASSERT_TRUE(scoreboard.WaitForReports(1));
  // Comparing the whole map shows that neither "$private" nor the default "merged" was published.
  EXPECT_EQ(scoreboard.Reports().at(0), (std::map<std::wstring, std::wstring>{{L"public", L"v"}}));
  EXPECT_EQ(store.autostarts, 0);  // no watcher: no autostart
  EXPECT_FALSE(store.IsDirty());

  store.AddWatch(L"engine", &watcher);
  store.SetValue(L"public", L"w", false);
  store.Tick();
  // One tick gives one call, carrying the store's type name rather than the key or the watch name
  // "engine".
  EXPECT_EQ(watcher.calls, std::vector<std::wstring>{L"teststore"});
  EXPECT_EQ(store.autostarts, 1);
  // The watcher is declared after the store and so destroyed before it; removing it first leaves
  // the store without a pointer to a dead object.
  store.RemoveWatcher(&watcher);
  store.DetachScoreboard();
  queue.Stop();
}

TEST_F(SettingsStore, PeerValuesAreMergedUncountedAndNotSentBack) {
  CGlobalRequestQueue queue(1);
  RecordingScoreboard scoreboard;
  TestStore store;
  CountingWatcher watcher;
  store.SetValue(L"kept", L"mine", false);
  // Saving here clears the change made by "kept", so a dirty store later on could only come from
  // the merge.
  store.Save(L"");
  store.AttachScoreboard(&scoreboard);
  store.AddWatch(L"w", &watcher);

  store.OnScoreboardNotification(ConfigurationEnvelope(L"other", {{L"x", L"1"}}));
  EXPECT_FALSE(store.HasValue(L"x"));

  // Private "$" keys are never published, so one arriving is not taken.
  store.OnScoreboardNotification(
      ConfigurationEnvelope(L"$configuration", {{L"x", L"1"}, {L"y", L"a&b \"q\""}, {L"$private", L"p"}}));
  EXPECT_EQ(store.GetString(L"x"), L"1");
  EXPECT_EQ(store.GetString(L"y"), L"a&b \"q\"");
  EXPECT_FALSE(store.HasValue(L"$private"));
  EXPECT_EQ(store.GetString(L"kept"), L"mine");
  EXPECT_FALSE(store.IsDirty());
  // Two values were taken, yet the watcher is called once and one signal is raised: both count per
  // report, not per key.
  EXPECT_EQ(watcher.calls.size(), 1u);
  EXPECT_EQ(store.signals, 1);
  store.Tick();  // nothing counted, so nothing is published back
  EXPECT_FALSE(Logged("setValue:  x"));

  // An empty report still raises the signal, but it changes no value, so the watcher's count stays
  // at 1.
  store.OnScoreboardNotification(ConfigurationEnvelope(L"$configuration", {}));
  EXPECT_EQ(store.signals, 2);
  EXPECT_EQ(watcher.calls.size(), 1u);
  store.RemoveWatch(L"w");

  // The same through the scoreboard, as the pipe hands it over: taken, and not sent back.
  ScoreRecorder recorder;
  scoreboard.Subscribe(&recorder);
  scoreboard.OnRemoteNotification(ConfigurationEnvelope(L"$configuration", {{L"z", L"from peer"}}));
  ASSERT_TRUE(recorder.Sync(scoreboard));
  EXPECT_EQ(store.GetString(L"z"), L"from peer");
  scoreboard.Unsubscribe(&recorder);
  store.DetachScoreboard();
  queue.Stop();
  // Checked after the queue has stopped, this covers the whole test: neither the direct merges,
  // the tick nor the route through the scoreboard published anything.
  EXPECT_TRUE(scoreboard.Reports().empty());
}

TEST_F(SettingsStore, SecretsNeverReachTheLog) {
  Sink().SetLevel(6);
  TestStore store;
  store.Bind(Win(L"s.cfg"), false);
  for (const wchar_t* key : {L"password", L"ticket", L"proxy_password"}) store.SetValue(key, L"S3cr3tValue", false);
  store.Save(L"");
  store.Dump(L"label");
  // Binding again after Save takes the secrets through loading as well as setting, saving and
  // dumping.
  store.Bind(Win(L"s.cfg"), false);
  // Proves that the setting was logged at all; without it the next check would also pass on an
  // empty log.
  EXPECT_TRUE(Logged("setValue:  password"));
  EXPECT_FALSE(Logged("S3cr3tValue"));
}

TEST_F(SettingsStore, RemoveDeletesTheRegistryValueButRemoveValueDoesNot) {
  TestStore first;
  first.RegistryBind(L"stest", L"");
  first.SetValue(L"a", L"1", false);
  first.SetValue(L"b", L"2", false);
  first.Save(L"");
  // Remove deletes "a" from the registry too, while RemoveValue drops "b" from this store only, so
  // the second store bound to "stest" still reads "2".
  first.Remove(L"a");
  first.RemoveValue(L"b");
  first.Save(L"");
  TestStore second;
  second.RegistryBind(L"stest", L"");
  EXPECT_FALSE(second.HasValue(L"a"));
  EXPECT_EQ(second.GetString(L"b"), L"2");
}

TEST_F(SettingsStore, RemoveInAStoreWithoutRegistryLeavesTheAgentKeyAlone) {
  RegistryLocation agent = m_clientSettings->GetRegistryLocation(L"");
  PlatformSupport::m_pSingleton->WriteString(agent, L"shared", L"agent value");
  TestStore table;
  table.SetValue(L"shared", L"text", false);
  // This store was never bound to the registry, so Remove has no key of its own and must not fall
  // back to the agent's, where the same name was planted.
  table.Remove(L"shared");
  std::wstring value;
  EXPECT_TRUE(PlatformSupport::m_pSingleton->ReadString(agent, L"shared", value));
  EXPECT_EQ(value, L"agent value");
}

}  // namespace
}  // namespace tarvo::test
