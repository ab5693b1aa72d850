// The family table as the program hands it to its session: the twenty families created in their fixed
// order and registered in key order, every message type and answered request type taken once, the
// families still to be built answering "NOT_YET_IMPLEMENTED", the look-up by key, and the error words
// of Windows error codes.
#include <gtest/gtest.h>

#include "ServicesTestSupport.h"
#include "protocol/LoginReply.h"
#include "services/PlaceholderServices.h"
#include "services/RemoteAccess.h"
#include "transfer/push/StorageManager.h"

namespace tarvo::test {
namespace {

// Stands in front of a family and notes its registration; everything else goes through.
class RegistrationNote : public IProtocolDispatcherInterface {
 public:
  // Takes over the inner family, which is given up again in Release. The journal is held by
  // reference and has to outlive the dispatcher that owns this object.
  RegistrationNote(IProtocolDispatcherInterface* inner, std::string key, std::vector<std::string>& journal)
      : m_inner(inner), m_key(std::move(key)), m_journal(journal) {}
  // The note is written before the call goes on, so the journal shows the order in which the
  // dispatcher calls the families, whatever the inner registration does.
  void RegisterHandlers() override {
    m_journal.push_back("register " + m_key);
    m_inner->RegisterHandlers();
  }
  void OnStart() override { m_inner->OnStart(); }
  void OnStop() override { m_inner->OnStop(); }
  void OnDisconnected() override { m_inner->OnDisconnected(); }
  void OnConnected() override { m_inner->OnConnected(); }
  void OnLoggedIn(const CServerAccountInfo& account) override { m_inner->OnLoggedIn(account); }
  void OnTimer() override { m_inner->OnTimer(); }
  void OnEnterIdle() override { m_inner->OnEnterIdle(); }
  void OnExitIdle() override { m_inner->OnExitIdle(); }
  void OnMessagesSent() override { m_inner->OnMessagesSent(); }
  // The inner family is released first, because the pointer to it is gone once this object deletes
  // itself. The object must therefore come from new, and nothing may touch it after this call.
  void Release() override {
    m_inner->Release();
    delete this;
  }

 private:
  IProtocolDispatcherInterface* m_inner;
  std::string m_key;
  std::vector<std::string>& m_journal;
};

using FamilyTableTest = ServicesTest;

// Constructing the dispatcher is the whole run: it makes the families in table order and then
// registers them in key order. The journal holds both phases in one list, so it also shows that no
// family is registered before the last one is made.
TEST_F(FamilyTableTest, TheTwentyFamiliesAreMadeInTheirOrderAndRegisteredInKeyOrder) {
  // Declared before the dispatcher and so destroyed after it, as the factories and the wrappers
  // keep references to it.
  std::vector<std::string> journal;
  ServiceFamilyTable noted;
  for (const ServiceFamilyEntry& entry : ServiceFamilies()) {
    const std::string key = _W2S(entry.key);
    // The key and the original factory are copied into the lambda because it runs only later, when
    // the dispatcher is built and the loop's variables are gone.
    noted.push_back({entry.key, [&journal, key, make = entry.make](IProtocolDispatcherInterfaceCallback* d) {
                       journal.push_back("make " + key);
                       return new RegistrationNote(make(d), key, journal);
                     }});
  }
  CProtocolDispatcher probe(nullptr, session, noted);
  std::vector<std::string> expected;
  for (const char* key : {"commconfig", "configuration", "fileInbox", "fileServices", "image", "ping", "printfile",
                          "thumbnail", "transferfile", "bookmarks", "messaging", "restore", "folder", "storage",
                          "bandwidth", "support", "upgrade", "premium", "Ambisync", "ActiveDirectory"}) {
    expected.push_back(std::string("make ") + key);
  }
  for (const char* key : {"ActiveDirectory", "Ambisync", "bandwidth", "bookmarks", "commconfig", "configuration",
                          "fileInbox", "fileServices", "folder", "image", "messaging", "ping", "premium", "printfile",
                          "restore", "storage", "support", "thumbnail", "transferfile", "upgrade"}) {
    expected.push_back(std::string("register ") + key);
  }
  EXPECT_EQ(journal, expected);
}

// Counts the handlers over the whole 16-bit range of types, then provokes the collision that the
// program's own table must not have.
TEST_F(FamilyTableTest, EveryTypeHasOneHandlerAndASecondRegistrationIsAFailedCheck) {
  int handlers = 0, errorHandlers = 0;
  for (int32_t type = 0; type <= 0xFFFF; ++type) {
    handlers += dispatcher->GetHandler(type) != nullptr;
    errorHandlers += dispatcher->GetErrorHandler(type) != nullptr;
  }
  // Totals over all families together: a type added to or dropped from any one of them changes
  // these numbers, and the test has to follow.
  EXPECT_EQ(handlers, 75);
  EXPECT_EQ(errorHandlers, 28);
  // These must be checked before the colliding table is built below, since that one writes the
  // very same texts to the log.
  EXPECT_FALSE(Logged("GetHandler(ProtocolID) == NULL"));
  EXPECT_FALSE(Logged("GetErrorHandler(ProtocolID) == NULL"));
  // Replies the session handles itself have no family handler.
  for (int32_t type : {srv_ok, srv_error, srv_req_shareinfo, srv_notify_account_settings, srv_continue_chunking}) {
    EXPECT_EQ(dispatcher->GetHandler(type), nullptr) << type;
  }
  EXPECT_NE(dispatcher->GetService(L"bookmarks"), nullptr);
  // Asked between the two look-ups, because the unknown key "x" is what puts this message into the
  // log.
  EXPECT_FALSE(Logged("Attempt to get dispatcher"));
  EXPECT_EQ(dispatcher->GetService(L"x"), nullptr);
  EXPECT_TRUE(Logged("Attempt to get dispatcher: \"x\" failed!"));

  // A family that registers a type the file services took.
  ServiceFamilyTable table = ServiceFamilies();
  // "zz" sorts after the program's keys, so this family registers last and is the one that finds
  // both of its types taken.
  table.push_back({L"zz", [](IProtocolDispatcherInterfaceCallback* d) {
                     return new CPlaceholderServices(d, {srv_req_md5}, {cl_file});
                   }});
  // Registration happens in the constructor, so nothing needs to be dispatched. The failed checks
  // are logged and construction still completes.
  CProtocolDispatcher twice(nullptr, session, table);
  EXPECT_TRUE(Logged("Check Failed: \"GetHandler(ProtocolID) == NULL\""));
  EXPECT_TRUE(Logged("Check Failed: \"GetErrorHandler(ProtocolID) == NULL\""));
}

TEST_F(FamilyTableTest, FamiliesNotBuiltYetAnswerRequestsAsNotYetImplemented) {
  // The program's table with a family not built in place of the three whose types it takes.
  ServiceFamilyTable table;
  // The three families are left out so that the placeholder can take over their types without
  // colliding with them.
  for (const ServiceFamilyEntry& entry : ServiceFamilies())
    if (entry.key != L"transferfile" && entry.key != L"ping" && entry.key != L"thumbnail") table.push_back(entry);
  table.push_back({L"zz", [](IProtocolDispatcherInterfaceCallback* d) {
                     // The first list holds the message types it handles, the second the request
                     // types whose answers it receives.
                     return new CPlaceholderServices(d, {srv_req_transfer_file, ping_response}, {cl_thumb});
                   }});
  CProtocolDispatcher placeholders(nullptr, session, table);
  for (int32_t type : {srv_req_transfer_file, ping_response, srv_req_md5}) {
    CTarvoMessage message(type);
    // The id is derived from the type, so each answer names the message it belongs to: the MD5
    // request is type 135 and is answered under 235.
    message.SetMessageId(100 + type);
    // With an empty payload the MD5 request names no file, which gives the built family a definite
    // error to answer with.
    message.SetPayloadText(L"");
    EXPECT_TRUE(placeholders.DispatchMessage(message)) << type;
  }
  // An answer (ping_response) is no request; the MD5 request is a built family's.
  const std::vector<std::string> answers = session.Answers();
  // All three messages count as handled, but only two are answered. The assertion stops the test
  // before the indexing below if one is missing.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], "error " + std::to_string(100 + srv_req_transfer_file) + " NOT_YET_IMPLEMENTED");
  EXPECT_EQ(answers[1].rfind("error 235 FILE_NOT_FOUND", 0), 0u) << answers[1];
  // Their error handlers leave every answer to the session's general handling.
  CTarvoMessage request(cl_thumb);
  request.Validate();
  CTarvoMessage ok(srv_ok);
  EXPECT_FALSE(placeholders.DispatchOk(ok, CMessageEnvelope(request)));
}

// One message feeds two places: the storage manager's report takes all six values, while the quota
// record takes only the two byte counts.
TEST_F(FamilyTableTest, TheStoreStatusReachesTheStorageManagerAndThisComputersQuota) {
  CStorageManager storage(nullptr);
  // Filled beforehand with values the message does not carry. That 1000 and 70 are still there
  // afterwards shows that the record is updated in part and not replaced; 500 and 120 go to the
  // fields for this computer.
  QuotaRecord before;
  before.totalQuota = 1000;
  before.storedOtherComputers = 70;
  backup->SetQuota(before);
  EXPECT_EQ(Answer(srv_notify_store_status,
                   Parameters({{L"total-bytes", L"500"}, {L"stored-bytes", L"120"}, {L"total-files", L"9"},
                               {L"stored-files", L"4"}, {L"warn-url", L"https://w"}, {L"banned-files", L"2"}})),
            "ok 40 ");
  const CStorageParams status = storage.GetReport().storageParams;
  EXPECT_EQ(status.bytesTotal, 500);
  EXPECT_EQ(status.bytesStored, 120);
  EXPECT_EQ(status.filesTotal, 9);
  EXPECT_EQ(status.filesStored, 4);
  EXPECT_EQ(status.filesBanned, 2);
  EXPECT_EQ(status.warningUrl, L"https://w");
  QuotaRecord after;
  backup->GetQuota(after);
  EXPECT_EQ(after.totalQuota, 1000);
  EXPECT_EQ(after.storedOtherComputers, 70);
  EXPECT_EQ(after.totalThisComputer, 500);
  EXPECT_EQ(after.storedThisComputer, 120);
}

// Several codes share one word, and a code outside the table keeps its number in the answer.
TEST(MapWindowsErrorTest, CodesBecomeTheAnswersErrorWords) {
  struct Case {
    DWORD code;
    const wchar_t* text;
  } cases[] = {
      {2, L"FILE_NOT_FOUND"},         {3, L"FILE_NOT_FOUND"},           {5, L"PERMISSION_NOT_ALLOWED"},
      {110, L"PERMISSION_NOT_ALLOWED"}, {571, L"PERMISSION_NOT_ALLOWED"}, {8, L"OUT_OF_DISKSPACE"},
      {14, L"OUT_OF_DISKSPACE"},      {112, L"OUT_OF_DISKSPACE"},       {1295, L"OUT_OF_DISKSPACE"},
      {55, L"RESOURCE_UNAVAILABLE"},  {4318, L"RESOURCE_UNAVAILABLE"},  {161, L"FILE_EXISTS"},
  };
  for (const Case& c : cases) EXPECT_EQ(MapWindowsError(c.code), c.text) << c.code;
  // Any other code: the code and the system's text.
  const std::wstring exists = MapWindowsError(183);
  EXPECT_EQ(exists.rfind(L"WINDOWS_ERROR(183);", 0), 0u) << _W2S(exists);
  // Only the length is compared, as the wording belongs to the system.
  EXPECT_GT(exists.size(), std::wstring(L"WINDOWS_ERROR(183);").size()) << "the system's text follows";
  // Set directly before the call that reads it, since other system calls in between could replace
  // the last error.
  SetLastError(161);
  EXPECT_EQ(MapLastError(), L"FILE_EXISTS");
}

}  // namespace
}  // namespace tarvo::test
