// The shadow-copy library against the layer's scripted backup components: the backup steps and their
// log lines, every step's failure, the snapshot's properties and its files, and the end of a backup.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sandbox.h"
#include "Umbrakit.h"
#include "UmbrakitTestSupport.h"
#include "vsbackup.h"
#include "windows.h"

namespace tarvo::test {
namespace {

// The top bit makes this a failure and, as a signed 32-bit HRESULT, a negative number. The library
// logs it widened to 64 bits, which is why the expected texts read 0xffffffff80042306.
constexpr HRESULT kVeto = static_cast<HRESULT>(0x80042306);

// Widens unit by unit without joining surrogate pairs, which is enough for the plain paths
// compared here.
std::wstring WideOf(const UmbrakitString& units) { return std::wstring(units.begin(), units.end()); }

// Each test drives one library object against the scripted fake. The script decides which calls
// fail, the callback keeps what the library reported, and the record keeps what the fake was asked
// to do.
class UmbrakitTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    platform::test::ClearVssScript();
    // The record is process-wide, so calls left from an earlier test would spoil the counts.
    platform::test::ClearVssRecord();
    // The factory returns the interface; the cast gives the tests the concrete class, whose
    // helpers they also call directly.
    m_kit = static_cast<CUmbrakit*>(UmbrakitInit(&m_callback));
    ASSERT_NE(m_kit, nullptr);
  }
  void TearDown() override {
    // The pointer is null when the factory failed or the test already deleted the object. Deleting
    // must come before the record is read, because it also ends a backup the test left open.
    if (m_kit) m_kit->DeleteSelf();
    platform::test::ClearVssScript();
    // Every backup-components object and operation was released, and no snapshot outlived its backup.
    platform::test::VssRecord record = platform::test::GetVssRecord();
    EXPECT_EQ(record.liveObjects, 0);
    EXPECT_EQ(record.liveSnapshots, 0);
    SandboxTest::TearDown();
  }

  // The temporary string lives until the end of the full expression, so the pointer is valid for
  // the whole call.
  bool StartC() { return m_kit->Start(Units("C:\\").c_str()); }
  static int Count(const std::vector<std::string>& calls, const std::string& name) {
    int n = 0;
    for (const auto& call : calls) n += call == name;
    return n;
  }

  RecordingCallback m_callback;
  CUmbrakit* m_kit = nullptr;
};

TEST_F(UmbrakitTest, RejectedVolumeLogsItsStepsAbortsOnceAndReportsTheStep) {
  platform::test::VssScript script;
  // Only this call is made to fail; the steps before it succeed, and the log must show no step
  // after it.
  script.results["AddToSnapshotSet"] = kVeto;
  platform::test::SetVssScript(script);

  EXPECT_FALSE(StartC());
  EXPECT_EQ(m_callback.lines,
            (std::vector<std::string>{
                "starting vss", "GatherWriterMetaData...", "GatherWriterMetaData... (waiting to complete)",
                "m_pBackupComponents->AddToSnapshotSet( (VSS_PWSZ)volume, GUID_NULL, &m_SnapShotId ) returned "
                "0xffffffff80042306",
                "Aborting vss"}));
  EXPECT_EQ(m_callback.fatalSteps, std::vector<std::string>{"AddToSnapshotSet failed"});
  EXPECT_EQ(m_callback.fatalResults, std::vector<HRESULT>{kVeto});
  EXPECT_TRUE(m_callback.snapshots.empty());
  auto calls = platform::test::GetVssRecord().calls;
  // One abort and one release show that the failed start cleaned up by itself, without waiting for
  // Stop or the destructor.
  EXPECT_EQ(Count(calls, "AbortBackup"), 1);
  EXPECT_EQ(Count(calls, "Release"), 1);
  // No backup is left open: stopping does nothing.
  m_callback.lines.clear();
  m_kit->Stop();
  EXPECT_TRUE(m_callback.lines.empty());
}

// One step of the start, with the three names it goes by: in the fake's script, in the log and in
// the fatal error.
struct FailingStep {
  const char* call;     // the fake's name of the call
  const char* text;     // the call text of the logged line
  const char* failure;  // what OnFatalError is told
};

// The rows follow the order in which the start makes its calls. The last failure text really has
// no "failed" in it and is compared as it is.
const FailingStep kFailingSteps[] = {
    {"Create", "CreateVssBackupComponents( &m_pBackupComponents )", "CreateVssBackupComponents failed"},
    {"InitializeForBackup", "m_pBackupComponents->InitializeForBackup()", "InitializeForBackup failed"},
    {"GatherWriterMetadata", "m_pBackupComponents->GatherWriterMetadata(&pWriterMetadataStatus)",
     "GatherWriterMetadata failed"},
    {"StartSnapshotSet", "m_pBackupComponents->StartSnapshotSet(&m_SnapshotSetId)", "StartSnapshotSet failed"},
    {"AddToSnapshotSet", "m_pBackupComponents->AddToSnapshotSet( (VSS_PWSZ)volume, GUID_NULL, &m_SnapShotId )",
     "AddToSnapshotSet failed"},
    {"SetBackupState", "m_pBackupComponents->SetBackupState(false,false,VSS_BT_FULL)", "SetBackupState failed"},
    {"PrepareForBackup", "m_pBackupComponents->PrepareForBackup(&pPrepare)", "PrepareForBackup failed"},
    {"DoSnapshotSet", "m_pBackupComponents->DoSnapshotSet(&pDoShadowCopy)", "DoSnapshotSet failed"},
    {"GetSnapshotProperties", "m_pBackupComponents->GetSnapshotProperties(m_SnapShotId,&snapshotProperties)",
     "GetSnapshotProperties"},
};

TEST_F(UmbrakitTest, EveryFailingStepEndsTheStartWithItsTexts) {
  for (const auto& step : kFailingSteps) {
    SCOPED_TRACE(step.call);
    platform::test::VssScript script;
    // The same object is used for each round, so the loop also shows that a failed start leaves it
    // ready for the next one.
    script.results[step.call] = kVeto;
    platform::test::SetVssScript(script);
    platform::test::ClearVssRecord();
    // Assigned in place, not replaced: the library object holds the address of m_callback, which
    // must stay the same.
    m_callback = RecordingCallback();

    EXPECT_FALSE(StartC());
    // Guards the index below, which counts back from the end.
    ASSERT_GE(m_callback.lines.size(), 2u);
    // Only the last two lines are compared, because the number of progress lines before them grows
    // with the step that fails.
    EXPECT_EQ(m_callback.lines[m_callback.lines.size() - 2], std::string(step.text) + " returned 0xffffffff80042306");
    EXPECT_EQ(m_callback.lines.back(), "Aborting vss");
    EXPECT_EQ(m_callback.fatalSteps, std::vector<std::string>{step.failure});
    EXPECT_EQ(m_callback.fatalResults, std::vector<HRESULT>{kVeto});
    EXPECT_TRUE(m_callback.snapshots.empty());
    // Without backup components there is nothing to abort.
    auto calls = platform::test::GetVssRecord().calls;
    // The abort needs the object that Create would have made, so that row alone expects none.
    EXPECT_EQ(Count(calls, "AbortBackup"), std::string(step.call) == "Create" ? 0 : 1);
    EXPECT_EQ(platform::test::GetVssRecord().liveObjects, 0);
  }
}

TEST_F(UmbrakitTest, AnOperationThatFailsAfterItStartedEndsTheStartAtItsStep) {
  const struct {
    const char* call;
    const char* line;
    const char* failure;
  } cases[] = {
      {"GatherWriterMetadata", "pWriterMetadataStatus->QueryStatus() returned 0xffffffff8004231f",
       "GatherWriterMetadata failed"},
      {"PrepareForBackup", "pPrepare->QueryStatus() returned 0xffffffff8004231f", "PrepareForBackup failed"},
      {"DoSnapshotSet", "pDoShadowCopy->QueryStatus() returned 0xffffffff8004231f", "DoSnapshotSet failed"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.call);
    platform::test::VssScript script;
    // Unlike results, which fails the call itself, asyncStatus lets the call start its operation
    // and fails it when its status is queried. The logged text therefore names QueryStatus, while
    // the fatal error still names the step.
    script.asyncStatus[entry.call] = VSS_E_INSUFFICIENT_STORAGE;
    platform::test::SetVssScript(script);
    m_callback = RecordingCallback();

    EXPECT_FALSE(StartC());
    ASSERT_GE(m_callback.lines.size(), 2u);
    EXPECT_EQ(m_callback.lines[m_callback.lines.size() - 2], entry.line);
    // The step's text is the same as when the call fails outright; only the log line and the code
    // tell the two apart.
    EXPECT_EQ(m_callback.fatalSteps, std::vector<std::string>{entry.failure});
    EXPECT_EQ(m_callback.fatalResults, std::vector<HRESULT>{VSS_E_INSUFFICIENT_STORAGE});
  }
}

TEST_F(UmbrakitTest, SnapshotHoldsTheFilesAsTheyWereAndEndsWithTheBackup) {
  WriteFileBytes("Users\\a\\report.doc", "before");
  ASSERT_TRUE(StartC());
  ASSERT_EQ(m_callback.snapshots.size(), 1u);
  // This reference points into the callback's vector, so the test may clear the lines later but
  // must not replace the callback or add a snapshot.
  const VssSnapshotInfo& info = m_callback.snapshots[0];
  std::wstring device = WideOf(info.snapshotDeviceObject);
  EXPECT_EQ(device.rfind(L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy", 0), 0u);
  EXPECT_EQ(WideOf(info.originalVolumeName), L"C:\\");
  EXPECT_EQ(info.status, VSS_SS_CREATED);
  EXPECT_TRUE(info.exposedName.empty());

  // Written after the snapshot read it: the snapshot keeps the content it read.
  EXPECT_EQ(ReadThroughLayer(device + L"\\Users\\a\\report.doc"), "before");
  WriteFileBytes("Users\\a\\report.doc", "after, and longer");
  EXPECT_EQ(ReadThroughLayer(device + L"\\Users\\a\\report.doc"), "before");
  // Paths under the snapshot ignore case, and another spelling finds the same kept content.
  EXPECT_EQ(ReadThroughLayer(device + L"\\users\\A\\REPORT.doc"), "before");
  // The live file did change, so the old content above comes from the snapshot and not from a
  // write that was lost.
  EXPECT_EQ(ReadFileBytes("Users\\a\\report.doc"), "after, and longer");

  std::vector<std::string> expected = {"starting vss",
                                       "GatherWriterMetaData...",
                                       "GatherWriterMetaData... (waiting to complete)",
                                       "PrepareForBackup...",
                                       "PrepareForBackup... (waiting to complete)",
                                       "DoSnapshotSet...",
                                       "DoSnapshotSet... (waiting to complete)",
                                       "VSS STARTED!",
                                       "VSS READY TO OPERATE!"};
  EXPECT_EQ(std::vector<std::string>(m_callback.lines.begin(), m_callback.lines.begin() + 9), expected);
  // The 17 lines are 9 progress lines, 6 property lines (9 to 14), one for the status and one for
  // the single attribute that is set.
  ASSERT_GE(m_callback.lines.size(), 17u);
  EXPECT_EQ(m_callback.lines[9], "snapshotProperties.m_pwszSnapshotDeviceObject = " + Narrow(info.snapshotDeviceObject.c_str()));
  EXPECT_EQ(m_callback.lines[10], "snapshotProperties.m_pwszOriginalVolumeName = C:\\");
  EXPECT_EQ(m_callback.lines[13], "snapshotProperties.m_pwszExposedName not set.");
  EXPECT_EQ(m_callback.lines[14], "snapshotProperties.m_pwszExposedPath not set.");
  EXPECT_EQ(m_callback.lines[15], "eStatus: VSS_SS_CREATED");
  EXPECT_EQ(m_callback.lines[16], "VSS_VOLSNAP_ATTR_DIFFERENTIAL");
  EXPECT_EQ(m_callback.lines.size(), 17u);

  m_callback.lines.clear();
  m_kit->Stop();
  EXPECT_EQ(m_callback.lines, (std::vector<std::string>{"Closing Backup", "vss shadow shutdown!", "vss backup closed"}));
  // Stopping ends the snapshot, so a device path kept from before no longer leads to a file.
  EXPECT_EQ(ReadThroughLayer(device + L"\\Users\\a\\report.doc"), "<missing>");
  EXPECT_EQ(platform::test::GetVssRecord().liveSnapshots, 0);
  // Idle again: a second stop says nothing.
  m_callback.lines.clear();
  m_kit->Stop();
  EXPECT_TRUE(m_callback.lines.empty());
}

// Covers the edges of the status and attribute texts. States 0 and 17 have no name and add no
// line, while 1 and 16 do. Each known attribute bit adds its own line, and 0x2 adds none, so 0x1 |
// 0x2 | 0x200000 gives two lines after the status.
TEST_F(UmbrakitTest, PropertiesAreLoggedAsTheServiceGaveThem) {
  const struct {
    LONG status;
    LONG attributes;
    std::vector<std::string> tail;  // the lines after the six property lines
  } cases[] = {
      {0, 0x2, {}},
      {17, 0, {}},
      {1, 0x1 | 0x2 | 0x200000, {"eStatus: VSS_SS_PREPARING", "VSS_VOLSNAP_ATTR_PERSISTENT", "VSS_VOLSNAP_ATTR_EXPOSED_REMOTELY"}},
      {16, 0x4 | 0x10000, {"eStatus: VSS_SS_COUNT", "VSS_VOLSNAP_ATTR_CLIENT_ACCESSIBLE", "VSS_VOLSNAP_ATTR_HARDWARE_ASSISTED"}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.status);
    platform::test::VssScript script;
    platform::test::VssScriptedProperties properties;
    properties.deviceObject = L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy77";
    // Set to an empty text on purpose, while the originating machine is left unset, so that the
    // log can be seen to tell the two apart.
    properties.originalVolumeName = L"";
    properties.exposedPath = L"C:\\mnt\\x";
    properties.status = static_cast<VSS_SNAPSHOT_STATE>(entry.status);
    properties.attributes = entry.attributes;
    script.properties = properties;
    platform::test::SetVssScript(script);
    m_callback = RecordingCallback();

    ASSERT_TRUE(StartC());
    // The 15 fixed lines are the 9 of progress and the 6 of properties; whatever follows comes
    // from the status and the attributes.
    ASSERT_EQ(m_callback.lines.size(), 15u + entry.tail.size());
    EXPECT_EQ(m_callback.lines[9],
              "snapshotProperties.m_pwszSnapshotDeviceObject = \\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy77");
    // An empty value is a value; a null one is not set.
    EXPECT_EQ(m_callback.lines[10], "snapshotProperties.m_pwszOriginalVolumeName = ");
    EXPECT_EQ(m_callback.lines[11], "snapshotProperties.m_pwszOriginatingMachine not set.");
    EXPECT_EQ(m_callback.lines[14], "snapshotProperties.m_pwszExposedPath = C:\\mnt\\x");
    EXPECT_EQ(std::vector<std::string>(m_callback.lines.begin() + 15, m_callback.lines.end()), entry.tail);
    ASSERT_EQ(m_callback.snapshots.size(), 1u);
    // The log keeps null and empty apart, but the info handed to the callback does not: an unset
    // property arrives as an empty string.
    EXPECT_TRUE(m_callback.snapshots[0].originatingMachine.empty());
    EXPECT_EQ(m_callback.snapshots[0].status, entry.status);
    EXPECT_EQ(m_callback.snapshots[0].snapshotAttributes, entry.attributes);
    // Each round closes its backup, so the next Start begins from an idle object.
    m_kit->Stop();
  }
}

TEST_F(UmbrakitTest, StopGoesOnPastFailuresAndReleasesTheBackup) {
  ASSERT_TRUE(StartC());
  platform::test::VssScript script;
  script.results["SetBackupSucceeded"] = VSS_E_BAD_STATE;
  script.asyncStatus["BackupComplete"] = VSS_E_UNEXPECTED;
  // Set only after the start, so the failures meet Stop alone.
  platform::test::SetVssScript(script);
  m_callback.lines.clear();
  m_kit->Stop();
  // Both failures are logged and neither ends the stop early. What is absent is "vss shadow
  // shutdown!", which a completed backup logs before the closing line.
  EXPECT_EQ(m_callback.lines,
            (std::vector<std::string>{
                "m_pBackupComponents->SetBackupSucceeded( GUID_NULL, GUID_NULL, VSS_CT_FILEGROUP, L\"\", L\"\", true ) "
                "returned 0xffffffff80042301",
                "Closing Backup", "pAsync->QueryStatus() returned 0xffffffff80042302", "vss backup closed"}));

  // A completion that cannot start leaves nothing to wait for.
  platform::test::ClearVssScript();
  ASSERT_TRUE(StartC());
  // A fresh script drops the two failures of the first half, leaving BackupComplete itself as the
  // only one.
  script = platform::test::VssScript();
  script.results["BackupComplete"] = VSS_E_BAD_STATE;
  platform::test::SetVssScript(script);
  m_callback.lines.clear();
  m_kit->Stop();
  // No QueryStatus line appears, because the failed call gave no operation to ask, yet the backup
  // is still closed.
  EXPECT_EQ(m_callback.lines, (std::vector<std::string>{"Closing Backup",
                                                        "m_pBackupComponents->BackupComplete(&pAsync) returned 0xffffffff80042301",
                                                        "vss backup closed"}));
}

TEST_F(UmbrakitTest, DeletingAnObjectWithAnOpenBackupEndsTheBackup) {
  ASSERT_TRUE(StartC());
  m_kit->DeleteSelf();
  // TearDown deletes the object unless the pointer is null, so this prevents a second deletion.
  m_kit = nullptr;
  EXPECT_EQ(m_callback.lines.back(), "vss backup closed");
  EXPECT_EQ(platform::test::GetVssRecord().liveObjects, 0);
}

TEST_F(UmbrakitTest, AnExceptionInTheStepsAbortsTheStart) {
  // The callback throws from inside Log when this line arrives, which is after the backup
  // components exist and in the middle of the steps.
  m_callback.throwAt = "PrepareForBackup...";
  EXPECT_FALSE(StartC());
  // The exception does not leave Start. Its message goes out through LogA, and the start then ends
  // like any failed one, with one abort.
  EXPECT_EQ(m_callback.narrowLines, std::vector<std::string>{"thrown by the test"});
  EXPECT_EQ(m_callback.lines.back(), "Aborting vss");
  EXPECT_EQ(m_callback.fatalSteps, std::vector<std::string>{"Exception in startup"});
  // No call returned an error here, so the fatal report carries S_OK; a callback has to go by the
  // step text, not by the code.
  EXPECT_EQ(m_callback.fatalResults, std::vector<HRESULT>{S_OK});
  EXPECT_EQ(Count(platform::test::GetVssRecord().calls, "AbortBackup"), 1);
}

TEST_F(UmbrakitTest, CheckHresultPassesSuccessCodesSilently) {
  // Success means that the sign bit is clear, so S_FALSE and the asynchronous finish code pass
  // although neither is S_OK.
  for (HRESULT hr : {S_OK, S_FALSE, VSS_S_ASYNC_FINISHED}) EXPECT_TRUE(m_kit->CheckHresult(hr, Units("call")));
  EXPECT_TRUE(m_callback.lines.empty());
  // The smallest value with the sign bit set, and so the edge where failure begins.
  EXPECT_FALSE(m_kit->CheckHresult(static_cast<HRESULT>(0x80000000), Units("call")));
  EXPECT_EQ(m_callback.lines, std::vector<std::string>{"call returned 0xffffffff80000000"});
}

TEST_F(UmbrakitTest, LoggingHelpersSkipNullTexts) {
  m_kit->log(nullptr);
  m_kit->logA(nullptr);
  m_kit->logProp(nullptr, Units("v").c_str());
  // The first two bits match, so only the null text can be what keeps this line from being logged.
  m_kit->logAttr(0x8, 0x8, nullptr);
  // Here the text is present but 0x8 and 0x4 share no bit, so the attribute counts as not set. The
  // call at the end has both a match and a text and is logged.
  m_kit->logAttr(0x8, 0x4, Units("four").c_str());
  EXPECT_TRUE(m_callback.lines.empty());
  EXPECT_TRUE(m_callback.narrowLines.empty());
  m_kit->logAttr(0x8, 0x8, Units("eight").c_str());
  EXPECT_EQ(m_callback.lines, std::vector<std::string>{"eight"});
}

TEST_F(UmbrakitTest, PrivilegesByNameAndAnUnknownOne) {
  // Taken before the first call so that the comparison at the end covers enabling, disabling and
  // the failed lookup together.
  size_t handles = platform::test::OpenHandleCount();
  EXPECT_EQ(m_kit->ModifyPrivilege(Units("SeBackupPrivilege").c_str(), 1), 0);
  EXPECT_EQ(m_kit->ModifyPrivilege(Units("SeBackupPrivilege").c_str(), 0), 0);
  EXPECT_TRUE(m_callback.narrowLines.empty());
  // Success answers 0 and logs nothing. An unknown name answers this error number and one narrow
  // line, whose spelling is compared exactly as the library writes it.
  EXPECT_EQ(m_kit->ModifyPrivilege(Units("SeNoSuchPrivilege").c_str(), 1), 1627);
  EXPECT_EQ(m_callback.narrowLines, std::vector<std::string>{"LookuPrivilegeValue failed -- ModifyPrivelege"});
  // The token is closed on every path.
  EXPECT_EQ(platform::test::OpenHandleCount(), handles);
}

TEST_F(UmbrakitTest, WithoutACallbackNothingIsReported) {
  // This second object is the one under test; the fixture's own callback belongs to m_kit and must
  // hear nothing of it.
  VssInterface* silent = UmbrakitInit(nullptr);
  ASSERT_NE(silent, nullptr);
  platform::test::VssScript script;
  script.results["PrepareForBackup"] = kVeto;
  platform::test::SetVssScript(script);
  // The failing start comes first because it takes the error and abort reports through the null
  // callback; the start after it covers the progress and snapshot reports.
  EXPECT_FALSE(silent->Start(Units("C:\\").c_str()));
  platform::test::ClearVssScript();
  EXPECT_TRUE(silent->Start(Units("C:\\").c_str()));
  // The second start left its backup open, so deleting also runs the closing steps without a
  // callback.
  silent->DeleteSelf();
  EXPECT_TRUE(m_callback.lines.empty());
}

TEST_F(UmbrakitTest, AVolumeTheServiceDoesNotKnowFailsAtAddToSnapshotSet) {
  // No failure is scripted here: the fake itself does not know the volume, and its own code must
  // reach the callback unchanged.
  EXPECT_FALSE(m_kit->Start(Units("Q:\\").c_str()));
  EXPECT_EQ(m_callback.fatalSteps, std::vector<std::string>{"AddToSnapshotSet failed"});
  EXPECT_EQ(m_callback.fatalResults, std::vector<HRESULT>{VSS_E_OBJECT_NOT_FOUND});
}

TEST(UmbrakitModule, LoadsAndExportsItsFactoryByName) {
  // RTLD_NOW resolves every symbol at once, so a missing one fails here and not in a later call.
  // RTLD_LOCAL keeps the module's symbols to itself.
  void* module = dlopen(UMBRAKIT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  // The lookup uses the plain name, so it finds the factory only if it is exported without C++
  // name mangling.
  auto init = reinterpret_cast<UmbrakitInitProc>(dlsym(module, "UmbrakitInit"));
  ASSERT_NE(init, nullptr);
  RecordingCallback callback;
  VssInterface* kit = init(&callback);
  ASSERT_NE(kit, nullptr);
  // Stopping an object that never started must be silent, which the empty log below confirms.
  kit->Stop();
  // The object's code lives in the module, so it has to be gone before dlclose.
  kit->DeleteSelf();
  EXPECT_TRUE(callback.lines.empty());
  dlclose(module);
}

}  // namespace
}  // namespace tarvo::test
