// The projects folder's handler as the shell extension meets it: the reply documents of icon queries
// answered from the engine's status cache after the sync host delivered a folder's statuses, the copy
// hooks, the menus, the commands (the synchronised ones through the sync host and back as web views
// with a login ticket from the web API's peer), and the handler's withdrawal from the host.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../../scoreboard/ScoreboardTestSupport.h"
#include "../../synchost/RecordingEngine.h"
#include "../DiTestSupport.h"
#include "Core/ParameterList.h"
#include "Core/SplitPath.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "Core/StringUtil.h"
#include "WebApiTestSupport.h"
#include "account/TarvoWebApi.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/ClientConfiguration.h"
#include "config/FeatureManager.h"
#include "config/ServerAddresses.h"
#include "config/StringTable.h"
#include "desktop/DIItemProperties.h"
#include "desktop/DIMenuHandler.h"
#include "desktop/DI_Ambisync_FolderHandler.h"
#include "desktop/DesktopIntegrationHandler.h"
#include "desktop/DesktopIntegrationRequest.h"
#include "desktop/OfficePluginSession.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "synchost/AmbisyncEngine.h"
#include "win_pipe.h"
#include "windows.h"
#include "WaitUntil.h"

namespace tarvo::test {
namespace {

// The library object: records the desktop integration's requests and answers an item-status query
// at once, as the library's engine thread would.
class StatusEngine : public RecordingEngine {
 public:
  // Has to be set before the first item-status request, because the answer is delivered through it
  // without a null check.
  CAmbisyncEngine* host = nullptr;
  // Comes back in the status info and ends up as the fileID value of the web address.
  std::string fileId = "4711";
  void RequestSyncStatus(const std::string& path) override { calls.push_back("RequestSyncStatus " + path); }
  void RequestSyncStatusList(const std::string& folder) override { calls.push_back("RequestSyncStatusList " + folder); }
  // The answer is given inside the call and hands back the same parameters, among them the
  // CALLBACK token and "cmd" by which the host finds the command that was waiting. The parameters
  // must not be null. They are recorded in the map's order, which a test below relies on.
  void RequestItemStatus(const std::string& path, const tarvo::sync::ParameterMap* parameters) override {
    std::string text = "RequestItemStatus " + path;
    for (const auto& [key, value] : *parameters) text += " " + key + "=" + value;
    calls.push_back(text);
    SItemStatusInfo info;
    info.fileid = fileId;
    host->OnItemStatus(path, *parameters, info);
  }
  // Reading with at() makes a request without "op" or "silent" throw, so a lock request that loses
  // either parameter cannot pass unnoticed.
  void RequestLock(const std::string& path, const tarvo::sync::ParameterMap* p, int64_t) override {
    calls.push_back("RequestLock " + path + " " + p->at("op") + " " + p->at("silent"));
  }
  void RequestUnlock(const std::string& path, const tarvo::sync::ParameterMap* p) override {
    calls.push_back("RequestUnlock " + path + " " + p->at("op") + " " + p->at("silent"));
  }
};

// One item of a folder's statuses.
struct Item {
  std::string name;
  int32_t statusCode;
  int32_t permission;
  int32_t permError;
  std::string lockHolder;
  std::string changedBy;
};

// Puts a real sync host between a recording library and the real handler. Statuses enter through
// m_host, the handler turns them into replies in m_engine's cache, and Ask reads them back;
// commands travel the other way and end in m_library.calls. Most tests never start m_engine and
// use its cache and subscription table directly.
class FolderHandlerTest : public WebApiTest {
 protected:
  void SetUp() override {
    WebApiTest::SetUp();
    m_queue = std::make_unique<CGlobalRequestQueue>(1);  // one worker: requests run in order
    m_queue->Start();
    m_table = std::make_unique<__StringTable>();
    LoadBuiltInStrings();
    // The service settings, feature manager and scoreboard are reached through global pointers to
    // this fixture's members, so TearDown has to clear each of them before the members go away.
    SetServiceSettings(&m_configuration);
    m_configuration.SetValue(L"projects_folderpath", L"C:\\Projects", false);
    // The holder of a lock is compared with this full name to choose between the locked-by-me and
    // locked-by-another menus, and a last change by this name is shown as "Me".
    m_configuration.SetValue(L"full_name", L"Ann Smith", false);
    m_configuration.SetValue(L"username", L"ann", false);
    SetFeatureManager(&m_features);
    // Feature L brings the lock and unlock entries into the menus; the feature test switches it
    // off again.
    m_features.SetFeature(L'L', L'1');
    m_board = std::make_unique<CTarvoScoreboard>("service");
    m_board->Subscribe(&m_recorder);
    m_board->Start();
    SetServiceScoreboard(m_board.get());
    m_board->SetBrandFilename(L"C:\\Program Files\\Tarvo\\acme.brand");
    // The brand name travels through the scoreboard, so wait for it here; the icon paths expected
    // below all begin with "acme.brand".
    ASSERT_TRUE(m_recorder.Sync(*m_board));
    // Menu entries are built enabled while this event is set; the offline test resets it.
    SetEvent(m_settings->GetOnlineEvent());
    m_settings->SetClientID(L"77");
    // This switch is static and outlives a test, so it is put back to a known value each time; one
    // test below turns it off.
    CDesktopIntegrationHandler::SetGreenOverlay(true);
    m_library.host = &m_host;
    // Takes the place of the real library. The host now sends its requests to the recorder and
    // treats C:\Projects as its root.
    m_host.UseEngineForTests(&m_library, L"C:\\Projects");
    // The items must exist on disk: a delivered status says nothing about being a file or a
    // folder, yet the two get different menus and the backup commands treat them differently.
    for (const char* folder : {"Projects/P/Q", "Projects/R"}) std::filesystem::create_directories(Posix(folder));
    for (const char* file : {"Projects/a.txt", "Projects/P/a.txt", "Projects/P/b.txt", "Projects/P/c.txt",
                             "Projects/P/d.txt", "Projects/P/e.txt", "Projects/P/l.txt", "Projects/P/m.txt"})
      WriteFileBytes(file, "x");
    // Registers the handler with the host and reads the overlay setting, so it has to follow the
    // configuration above; a test that changes that setting calls it again.
    m_handler.OnStart();
  }
  void TearDown() override {
    // Taken down roughly in reverse: the handler leaves the host first so nothing more is
    // delivered to it, then the queue ends, and then the host lets go of the library.
    m_handler.OnStop();
    m_queue->OnShutdown();
    m_queue.reset();
    m_host.UseEngineForTests(nullptr, L"C:\\Projects");
    // These function pointers are static as well; clearing them keeps one test's web API from
    // serving the next.
    DI_MenuHandler::SetWebApi({nullptr, nullptr, nullptr});
    // The global pointer is cleared before the board is stopped and destroyed, so later code
    // cannot reach a dead board through it.
    SetServiceScoreboard(nullptr);
    m_board->Unsubscribe(&m_recorder);
    m_board->Stop();
    m_board.reset();
    SetFeatureManager(nullptr);
    SetServiceSettings(nullptr);
    m_table.reset();
    WebApiTest::TearDown();
  }

  // Returns once every request posted on the global queue before has run.
  void Drain() {
    // A manual-reset event, so it stays signalled even if the marker runs before the wait begins.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // With one worker and first-in first-out order, the marker runs after everything queued before
    // it. Work that such a request posts while it runs may land behind the marker and is then not
    // waited for.
    class Marker : public IRequest {
     public:
      explicit Marker(HANDLE event) : m_event(event) {}
      void Execute(HANDLE) override { SetEvent(m_event); }
      const char* GetName() override { return "marker"; }

     private:
      HANDLE m_event;
    };
    ASSERT_TRUE(PostGlobalRequest(new Marker(done)));
    EXPECT_EQ(WaitForSingleObject(done, 20000), WAIT_OBJECT_0);
    CloseHandle(done);
  }
  // The sync host delivers the folder's statuses (as the library's answer to a status-list request).
  void DeliverFolder(const std::string& folder, const std::vector<Item>& items) {
    SDIStatusList list;
    list.folder = folder;
    for (const Item& item : items) {
      ItemStatusRecord& record = list.items[item.name];
      record.statusCode = item.statusCode;
      record.permission = item.permission;
      record.permError = item.permError;
      record.lockHolder = item.lockHolder;
      record.changedBy = item.changedBy;
      record.id = "9";
    }
    m_host.DeliverFolderStatus(list);
  }
  // The reply the shell extension reads for the message (what the engine's pipe worker writes before
  // its NUL): claimed by the handler, then answered from the cache, or by the handler for the
  // requests the cache does not answer.
  std::string Ask(const std::wstring& message) {
    CDesktopIntegrationRequest request(message);
    // An unclaimed request keeps the bare declaration as its reply; this is how paths outside the
    // projects folder are recognised in the tests.
    if (!m_handler.ClaimRequest(request)) return request.GetReplyText();
    const uint32_t type = request.GetType();
    if (type == 1 || type == 2) {
      // A miss is answered at once from the request's own properties, so the shell is never left
      // waiting for the library. On a hit the cache has already appended the kept reply.
      if (!m_engine.Cache().AnswerRequest(request)) m_handler.BuildFileInfoReply(request);
    } else if (type == 3) {
      m_handler.ExecuteCommand(request);
    } else if (type >= 4) {
      // Types 4 to 7 are the copy hooks. A claimed request of type 0 matches no branch and returns
      // the bare reply.
      m_handler.AnswerCopyHook(request);
    }
    return request.GetReplyText();
  }
  static std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    size_t at = text.find(open);
    if (at == std::string::npos) return "<none>";
    at += open.size();
    return text.substr(at, text.find(close, at) - at);
  }
  static std::vector<std::string> All(const std::string& text, const std::string& element) {
    std::vector<std::string> found;
    // The pattern excludes "<" from the content, so it matches leaf elements only; entities such
    // as "&amp;" stay as they are in the result.
    const std::regex pattern("<" + element + ">([^<]*)</" + element + ">");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
      found.push_back((*it)[1]);
    return found;
  }
  // The commands of a reply's menu entries, each followed by its flags when they are not 0.
  static std::vector<std::string> Menu(const std::string& reply) {
    const std::vector<std::string> commands = All(reply, "command");
    const std::vector<std::string> flags = All(reply, "flags");
    std::vector<std::string> menu;
    for (size_t i = 0; i < commands.size(); ++i)
      menu.push_back(flags[i] == "0" ? commands[i] : commands[i] + "/" + flags[i]);
    return menu;
  }
  // Waits for the board first, then takes the first notification of that name. The name is tested
  // before the object is read, so other notifications do not touch the list; if none matches, the
  // list comes back empty and the caller's comparison fails.
  CScoreboardParameterList Notification(const std::wstring& name) {
    EXPECT_TRUE(m_recorder.Sync(*m_board));
    CScoreboardParameterList list;
    for (const CScoreboardNotification& envelope : m_recorder.Notifications())
      if (envelope.GetName() == name && envelope.GetObject(list)) break;
    return list;
  }
  size_t CountNotifications(const std::wstring& name) {
    EXPECT_TRUE(m_recorder.Sync(*m_board));
    size_t count = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const CScoreboardNotification& envelope : m_recorder.Notifications()) count += envelope.GetName() == name;
    return count;
  }
  // Called only by tests that need web addresses, as the pointers start out unset. TearDown clears
  // them again.
  void InstallWebApi() {
    DI_MenuHandler::SetWebApi({&TarvoWebApi::CreateOnetimeToken, &TarvoWebApi::GenerateLoginTicketFromSecret,
                               &TarvoWebApi::UrlEncode});
    StartServer();
  }
  // Getting a ticket takes two calls: a one-time token, then the ticket made from it. An empty
  // argument fails the second call with code -1 while the first still succeeds, so the failure is
  // met at the last step.
  void ReplyTicket(const std::string& ticket) {
    Reply("createOnetimeToken",
          "<r><responseCode>0</responseCode><commandResponse><onetimetoken>OT1</onetimetoken></commandResponse></r>");
    Reply("generateLoginTicketFromSecret", "<r><responseCode>" + std::string(ticket.empty() ? "-1" : "0") +
                                               "</responseCode><commandResponse><ticket>" + ticket +
                                               "</ticket></commandResponse></r>");
  }

  // Members are destroyed from the last to the first, so the order is part of the design: the
  // handler goes before the engine it refers to, and the host before the library object it calls.
  std::unique_ptr<CGlobalRequestQueue> m_queue;
  std::unique_ptr<__StringTable> m_table;
  CClientConfiguration m_configuration;
  CFeatureManager m_features{nullptr};
  ScoreRecorder m_recorder;
  std::unique_ptr<CTarvoScoreboard> m_board;
  StatusEngine m_library;
  CAmbisyncEngine m_host;
  CDesktopIntegrationHandler m_engine{nullptr};
  CDI_Ambisync_FolderHandler m_handler{m_engine};
};

// Statuses are kept in the cache as text properties, so they are written and read back here
// without the handler.
TEST(DIItemProperties, SurviveTheRoundTripAndReadNumbersAsTheCLibraryDoes) {
  ItemStatusRecord record;
  record.lockHolder = "Bo";
  // 2^32 + 5 = 4294967301 does not fit in 32 bits, so a conversion through a 32-bit integer would
  // show.
  record.lockTime = (int64_t{1} << 32) + 5;
  record.changedBy = "Cy";
  record.locktype = 2;
  record.id = "77";
  record.stat = 3;
  record.permission = 40;
  record.permError = 1;
  CDI_CacheData properties;
  // Filling has to overwrite what is there; a stale holder would otherwise show a lock that is
  // gone.
  properties.Set("lockHolder", "stale");
  FillItemProperties(record, properties);
  // The eight fields set above make eight properties. The overwritten holder adds no ninth, and
  // the status code is not among them.
  EXPECT_EQ(properties.Values().size(), 8u);
  EXPECT_EQ(properties.Get("lockTime"), "4294967301");
  ItemStatusRecord back;
  ReadItemProperties(properties, back);
  EXPECT_EQ(back.lockHolder, "Bo");
  EXPECT_EQ(back.lockTime, record.lockTime);
  EXPECT_EQ(back.changedBy, "Cy");
  EXPECT_EQ(back.locktype, 2);
  EXPECT_EQ(back.id, "77");
  EXPECT_EQ(back.stat, 3);
  EXPECT_EQ(back.permission, 40);
  EXPECT_EQ(back.permError, 1);
  // Missing numbers read 0 (an absent "permError" is a permission error); blanks, a sign and trailing
  // text are read as the C library reads them.
  CDI_CacheData sparse;
  sparse.Set("permission", "  -12abc");
  sparse.Set("stat", "x1");
  // "back" still holds the values of the first read, so the zeros and the empty holder prove that
  // missing properties reset a field instead of leaving the old value. "  -12abc" reads -12, and
  // "x1" has no leading number and reads 0.
  ReadItemProperties(sparse, back);
  EXPECT_EQ(back.permission, -12);
  EXPECT_EQ(back.stat, 0);
  EXPECT_EQ(back.permError, 0);
  EXPECT_EQ(back.lockHolder, "");
}

// A layout is chosen from several values together: status code, permission, permission error and
// holder. The rows vary these one or two at a time, so a changed rule shows up in a few rows only.
TEST_F(FolderHandlerTest, IconStatesAndMenusOfAFoldersItems) {
  // The columns are name, status code, permission, permission error, holder and last changer. A
  // permission error of 1 means there is none; other values, 0 included, count as an error.
  DeliverFolder("C:\\Projects\\P", {
                                       {"Q", 0, 40, 1, "", ""},
                                       {"a.txt", 7, 40, 1, "", ""},
                                       {"b.txt", 3, 40, 1, "Bo", ""},
                                       {"c.txt", 4, 40, 1, "Ann Smith", ""},
                                       {"d.txt", 3, 30, 1, "Bo", ""},
                                       {"e.txt", 1, 40, 1, "Bo", ""},
                                       {"l.txt", 2, 20, 1, "", ""},
                                       {"m.txt", 0, 60, 2, "", ""},
                                   });
  struct Case {
    const wchar_t* path;
    const char* iconstate;
    std::vector<std::string> menu;
  };
  // A folder has no fax, last-changed or lock entries.
  const std::vector<std::string> folderMenu{"more_commands/1", "open_here_sync", "file_comment_sync",
                                            "file_publink_sync", "file_sendlink_sync/4", "file_permission/2"};
  const std::vector<std::string> fileMenu{"more_commands/1",    "open_here_sync",       "file_comment_sync",
                                          "file_fax_sync",      "file_publink_sync",    "file_sendlink_sync/4",
                                          "file_changed_by/2",  "file_permission/2",    "file_lock"};
  // Locked by another user: the holder replaces the last changer, the permission entry is dropped
  // and only a remote unlock is offered.
  const std::vector<std::string> byAnother{"more_commands/1",   "open_here_sync",    "file_comment_sync",
                                           "file_fax_sync",     "file_publink_sync", "file_sendlink_sync/4",
                                           "file_locked_by/2",  "file_unlock_remote"};
  // Locked by the configured user: the permission entry stays and the unlock is the direct one.
  const std::vector<std::string> byMe{"more_commands/1",   "open_here_sync",    "file_comment_sync",
                                      "file_fax_sync",     "file_publink_sync", "file_sendlink_sync/4",
                                      "file_locked_by/2",  "file_permission/2", "file_unlock"};
  // The holder alone does not make an item locked: e.txt has one but status 1 and gets the plain
  // file menu. d.txt has status 3, yet permission 30 gives it the file layout without a lock
  // entry. l.txt, with permission 20, also loses the fax, public link and send link entries, and
  // its comment entry carries flag 4.
  const Case cases[] = {
      {L"C:\\Projects\\P\\Q", "0", folderMenu},
      {L"C:\\Projects\\P\\a.txt", "-1", fileMenu},  // a status code outside 0 to 4
      {L"C:\\Projects\\P\\b.txt", "3", byAnother},
      {L"C:\\Projects\\P\\c.txt", "4", byMe},
      {L"C:\\Projects\\P\\d.txt", "3", {"more_commands/1", "open_here_sync", "file_comment_sync", "file_fax_sync",
                                         "file_publink_sync", "file_sendlink_sync/4", "file_changed_by/2",
                                         "file_permission/2"}},  // permission 30: the file layout
      {L"C:\\Projects\\P\\e.txt", "1", fileMenu},
      {L"C:\\Projects\\P\\l.txt", "2", {"more_commands/1", "open_here_sync", "file_comment_sync/4",
                                         "file_changed_by/2", "file_permission/2"}},
      // A permission error: the first entry opens the dashboard, the fix entry is there, no sync entry.
      {L"C:\\Projects\\P\\m.txt", "0", {"more_commands/1", "open_dashboard/4", "file_changed_by/2",
                                         "file_permission/2", "file_perms_error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(_W2S(c.path));
    const std::string reply = Ask(std::wstring(L"!gi|") + c.path);
    EXPECT_EQ(Between(reply, "<iconstate>", "</iconstate>"), c.iconstate) << reply;
    EXPECT_EQ(Menu(reply), c.menu) << reply;
    // Both queries read the same kept reply, so it must carry the icon state and the menu
    // together.
    EXPECT_EQ(Ask(std::wstring(L"!gm|") + c.path), reply) << "the menu query gets the same answer";
  }
  // The locked-by entry names the holder; the error entry has its own icon.
  const std::string locked = Ask(L"!gi|C:\\Projects\\P\\b.txt");
  EXPECT_NE(locked.find("<uitext>Locked By: Bo</uitext>"), std::string::npos) << locked;
  EXPECT_NE(locked.find("<iconpath>acme.brand,5</iconpath>"), std::string::npos) << locked;
  EXPECT_NE(Ask(L"!gi|C:\\Projects\\P\\m.txt").find("<uitext>Fix Permissions Error</uitext>\n<iconpath>acme.brand,7"),
            std::string::npos);
}

// Compares the whole document byte for byte, since the shell extension depends on the order of
// elements and even on which of them are followed by a line break.
TEST_F(FolderHandlerTest, TheFileReplyAsTheShellExtensionReadsIt) {
  DeliverFolder("C:\\Projects\\P", {{"a.txt", 0, 40, 1, "", "Ann Smith"}});
  const std::string module = XmlEscape(_W2S(GetModuleFolder()));
  // The texts are XML-escaped ("&" in the test brand's product name).
  const std::string product = XmlEscape(_W2S(GetUIString(L"ui.di_menu.more_commands", L"")));
  const std::string here = XmlEscape(_W2S(GetUIString(L"ui.di_menu.open_tarvo_here", L"")));
  // The string table's texts contain placeholders starting with "$"; one left over would mean that
  // the brand had not been applied, and the comparison below would only compare two unfinished
  // texts.
  ASSERT_EQ(product.find('$'), std::string::npos) << "the brand fills the product names in";
  // The hint repeats the entry's text, and the first element has a line break after it like the
  // others.
  const auto item = [](int flags, const std::string& text, const std::string& icon, const std::string& command) {
    return "<menuitem><flags>" + std::to_string(flags) + "</flags>\n<uitext>" + text + "</uitext>\n<iconpath>" + icon +
           "</iconpath>\n<hint>" + text + "</hint>\n<command>" + command + "</command>\n</menuitem>\n";
  };
  // "base" is the flags value shared by the active entries: 0 online and 2, meaning disabled,
  // offline. It is combined by OR with an entry's own flag, so offline the first entry becomes 2 |
  // 1 = 3 and the link entry 2 | 4 = 6. The two informational entries are 2 in both cases.
  const auto expected = [&](int base) {
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
    return declaration + declaration + "<reply command=\"getfileinfo\" result=\"0\"><fileinfo><iconstate>0</iconstate>\n" +
           "<contextmenu><path>" + module + "</path>\n" + item(base | 1, product, "acme.brand,0", "more_commands") +
           item(base, here, "acme.brand,0", "open_here_sync") +
           item(base, "Add Comment", "acme.brand,-1", "file_comment_sync") +
           item(base, "Fax Item", "acme.brand,-1", "file_fax_sync") +
           item(base, "Create Public Link", "acme.brand,-1", "file_publink_sync") +
           item(base | 4, "Send Link", "acme.brand,-1", "file_sendlink_sync") +
           item(2, "Last Updated By: Me", "acme.brand,-1", "file_changed_by") +
           item(2, "Permission: Modify", "acme.brand,-1", "file_permission") +
           item(base, "Lock For Me", "acme.brand,6", "file_lock") + "</contextmenu>\n</fileinfo>\n</reply>\n";
  };
  // The reply starts with two declarations because the kept reply, which has its own, is appended
  // to the request's.
  EXPECT_EQ(Ask(L"!gi|C:\\Projects\\P\\a.txt"), expected(0));
  // Offline every entry with the base flags is disabled too, once the answer is built again.
  ResetEvent(m_settings->GetOnlineEvent());
  // The kept reply was built while online and does not follow the event, so the folder is
  // delivered again to have it rebuilt.
  DeliverFolder("C:\\Projects\\P", {{"a.txt", 0, 40, 1, "", "Ann Smith"}});
  EXPECT_EQ(Ask(L"!gi|C:\\Projects\\P\\a.txt"), expected(2));
}

// Switches act when a reply is built, not when it is read from the cache, so every change here is
// followed by a new delivery before asking again.
TEST_F(FolderHandlerTest, FeatureSwitchesAndTheOverlaySettings) {
  m_features.SetFeature(L'L', L'0');
  m_features.SetFeature(L'K', L'0');
  DeliverFolder("C:\\Projects\\P", {{"a.txt", 0, 40, 1, "", "Cy"}, {"b.txt", 3, 40, 1, "Bo", ""}, {"Q", 0, 40, 1, "", ""}});
  const std::string file = Ask(L"!gi|C:\\Projects\\P\\a.txt");
  // Compared with the full file menu, the public link is missing because K is off and the lock
  // entry because L is off.
  EXPECT_EQ(Menu(file), (std::vector<std::string>{"more_commands/1", "open_here_sync", "file_comment_sync", "file_fax_sync",
                                                  "file_sendlink_sync/4", "file_changed_by/2", "file_permission/2"}));
  EXPECT_NE(file.find("<uitext>Last Updated By: Cy</uitext>"), std::string::npos);
  EXPECT_EQ(Menu(Ask(L"!gi|C:\\Projects\\P\\b.txt")).back(), "file_locked_by/2") << "no unlock entry without L";
  // With "di_overlays_no_green" a file in sync loses its overlay, a folder keeps it.
  CDesktopIntegrationHandler::SetGreenOverlay(false);
  // The flag affects the icon state of files only: both items have status 0, but a.txt turns to -1
  // while the folder Q stays at 0.
  DeliverFolder("C:\\Projects\\P", {{"a.txt", 0, 40, 1, "", ""}, {"Q", 0, 40, 1, "", ""}});
  EXPECT_EQ(Between(Ask(L"!gi|C:\\Projects\\P\\a.txt"), "<iconstate>", "<"), "-1");
  EXPECT_EQ(Between(Ask(L"!gi|C:\\Projects\\P\\Q"), "<iconstate>", "<"), "0");
  // With "di_overlays_on_sync" off every state is -1 and the menus stay.
  CDesktopIntegrationHandler::SetGreenOverlay(true);
  m_configuration.SetValue(L"di_overlays_on_sync", L"false", false);
  // The overlay setting is read in OnStart, not at each query, so changing the configuration alone
  // would have no effect.
  m_handler.OnStart();
  DeliverFolder("C:\\Projects\\P", {{"b.txt", 3, 40, 1, "Bo", ""}, {"Q", 0, 40, 1, "", ""}});
  const std::string locked = Ask(L"!gi|C:\\Projects\\P\\b.txt");
  EXPECT_EQ(Between(locked, "<iconstate>", "<"), "-1");
  // The eight entries for a file locked by another, less the public link and the remote unlock
  // that the switches removed, make 6.
  EXPECT_EQ(Menu(locked).size(), 6u);
  EXPECT_EQ(Between(Ask(L"!gi|C:\\Projects\\P\\Q"), "<iconstate>", "<"), "-1");
}

// The level below the root is special: its folders are projects, while a loose file there gets
// icon state 2 and an empty menu, though its delivered status code is 0.
TEST_F(FolderHandlerTest, ItemsDirectlyInTheProjectsFolderAndTheFolderItself) {
  DeliverFolder("C:\\Projects", {{"a.txt", 0, 100, 1, "", ""}, {"P", 0, 100, 1, "", ""}});
  const std::string file = Ask(L"!gi|C:\\Projects\\a.txt");
  EXPECT_EQ(Between(file, "<iconstate>", "<"), "2");
  // The context menu element is still there and still names the module folder; it just holds no
  // entry.
  EXPECT_EQ(Between(file, "<contextmenu>", "</contextmenu>"),
            "<path>" + XmlEscape(_W2S(GetModuleFolder())) + "</path>\n") << "no menu entry";
  EXPECT_EQ(Menu(Ask(L"!gi|C:\\Projects\\P")).front(), "more_commands/1") << "a project gets the folder layout";
  // The projects folder itself and paths outside it are nobody's: the bare reply.
  const std::string bare = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
  EXPECT_EQ(Ask(L"!gi|C:\\Projects"), bare);
  EXPECT_EQ(Ask(L"!cd|C:\\Projects"), bare);
  EXPECT_EQ(Ask(L"!gi|C:\\Other\\a.txt"), bare);
  // An item the cache does not hold gets the immediate answer, state 0, from its own (empty) properties.
  const std::string immediate = Ask(L"!gi|C:\\Projects\\R");
  EXPECT_EQ(Between(immediate, "<iconstate>", "<"), "0");
  EXPECT_EQ(Menu(immediate).back(), "file_perms_error") << "no properties: permError 0 counts as an error";
}

// The results are the Win32 answers of a copy hook: 6 is yes and lets the shell go on, 7 is no and
// stops it.
TEST_F(FolderHandlerTest, CopyHooksKeepProjectFoldersInPlace) {
  struct Case {
    const wchar_t* message;
    const char* result;
  };
  // Refused are moving and deleting a project, the folder directly below the root. Copying or
  // renaming it, deeper folders and files of every level are allowed.
  const Case cases[] = {
      {L"!cm|C:\\Projects\\P", "7"},       {L"!cd|C:\\Projects\\P", "7"},        {L"!cc|C:\\Projects\\P", "6"},
      {L"!cr|C:\\Projects\\P", "6"},       {L"!cd|C:\\Projects\\P\\Q", "6"},     {L"!cm|C:\\Projects\\P\\Q", "6"},
      {L"!cd|C:\\Projects\\a.txt", "6"},   {L"!cm|C:\\Projects\\P\\a.txt", "6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(_W2S(c.message));
    // Skips the four characters of the marker, the verb and the bar, such as "!cm|".
    const std::string path = _W2S(c.message + 4);
    // There is one declaration here, not two: the answer is appended to the request directly and
    // never passes through the cache.
    EXPECT_EQ(Ask(c.message), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<reply file=\"" + path + "\" result=\"" +
                                  c.result + "\"></reply>\n");
  }
  // Only the refused delete of the project stops its synchronisation, and the user is told.
  std::vector<std::string> unsubscribed;
  for (const std::string& call : m_library.calls)
    if (call.rfind("UnsubscribeProject", 0) == 0) unsubscribed.push_back(call);
  // The refused move of the same project is in the table too, and must not have unsubscribed it.
  EXPECT_EQ(unsubscribed, (std::vector<std::string>{"UnsubscribeProject C:\\Projects\\P"}));
  EXPECT_EQ(CountNotifications(L"notify.server_message"), 1u);
}

TEST_F(FolderHandlerTest, TheCommandTable) {
  EXPECT_EQ(DI_MenuHandler::LookupCommandId("open_dashboard"), 39);
  // Two names may share one id, so an id cannot be turned back into a single command name.
  EXPECT_EQ(DI_MenuHandler::LookupCommandId("end_sub"), 39);
  EXPECT_EQ(DI_MenuHandler::LookupCommandId("file_info_sync"), 38);
  // Checked before the unknown name is looked up, because that lookup logs a failed check and the
  // log keeps what was written.
  EXPECT_FALSE(Logged("Check Failed"));
  // Names are compared with their case; an unknown one gives -1 and a logged check instead of an
  // exception.
  EXPECT_EQ(DI_MenuHandler::LookupCommandId("FILE_LOCK"), -1);
  EXPECT_TRUE(Logged("FALSE"));
}

// Follows one command all the way round: the handler asks the host for the item's status, the
// library answers with the file id, and the waiting command fetches a ticket and posts the address
// to the user interface through the scoreboard.
TEST_F(FolderHandlerTest, SynchronisedCommandsOpenTheWebViewWithATicket) {
  InstallWebApi();
  ReplyTicket("TKT9");
  // Raises the log level so the line with the address is written; the checks that ticket and token
  // are absent from the log mean something only if that line is there.
  Sink().SetLevel(5);
  EXPECT_EQ(Ask(L"$file_info_sync|C:\\Projects\\P\\a.txt"), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n");
  ASSERT_FALSE(m_library.calls.empty());
  const std::string asked = m_library.calls.back();
  // The token after CALLBACK= differs from run to run, so the text before it and the text after it
  // are checked separately.
  EXPECT_EQ(asked.rfind("RequestItemStatus C:\\Projects\\P\\a.txt CALLBACK=", 0), 0u) << asked;
  EXPECT_NE(asked.find(" cmd=file_info_sync path=C:\\Projects\\P\\a.txt"), std::string::npos) << asked;
  // The library answers inside the request, but the command goes on with that answer on the global
  // queue.
  Drain();
  const std::wstring url = Notification(L"load_protected_url").GetString(L"url");
  const std::wstring web = GetWebUrl(*m_settings, m_configuration, true);
  // The file is named by the id from StatusEngine, 4711, and the client by the id set in SetUp,
  // 77; the path does not appear.
  EXPECT_EQ(url, web + L"directnavigation?view=information&ticket=TKT9&rcID=77&fileID=4711");
  EXPECT_EQ(url.rfind(L"https://", 0), 0u);
  // The address is logged with its ticket value left empty, so the log still shows which page was
  // opened.
  EXPECT_TRUE(Logged("Executing: " + _W2S(web) + "directnavigation?view=information&ticket=&rcID=77&fileID=4711"));
  EXPECT_FALSE(Logged("TKT9")) << "the ticket never reaches the log";
  EXPECT_FALSE(Logged("OT1"));
  // Without a ticket nothing opens.
  m_recorder.Clear();
  // The token call still succeeds and the ticket call answers -1; the command must then give up
  // and not open an address without a ticket.
  ReplyTicket("");
  Ask(L"$file_versions_sync|C:\\Projects\\P\\a.txt");
  Drain();
  EXPECT_EQ(CountNotifications(L"load_protected_url"), 0u);
  // A permission error's first entry goes to the dashboard, not through the sync engine.
  const size_t before = m_library.calls.size();
  DI_MenuHandler::ExecuteMenuCommand("open_dashboard", "C:\\Projects\\P\\a.txt");
  EXPECT_EQ(m_library.calls.size(), before);
  EXPECT_EQ(CountNotifications(L"goto_tarvo_online"), 1u);
}

// The command without the "_sync" ending needs no file id: it puts the folder and the name into
// the address and does not ask the library.
TEST_F(FolderHandlerTest, PathViewsEncodeFolderAndNameInUpperCaseHex) {
  InstallWebApi();
  ReplyTicket("T");
  DI_MenuHandler::ExecuteMenuCommand("file_info", "C:\\Projects\\P\\\xc3\xa4 b&c.txt");
  const std::wstring url = Notification(L"load_protected_url").GetString(L"url");
  const std::wstring web = GetWebUrl(*m_settings, m_configuration, true);
  // Encoding works on the UTF-8 bytes, so one accented letter becomes "%C3%A4". The space is "%20"
  // rather than "+", the dot is encoded too, as "%2E", and the folder keeps its final backslash as
  // "%5C".
  EXPECT_EQ(url, web + L"directnavigation?view=information&ticket=T&rcID=77&path=C%3A%5CProjects%5CP%5C&name=%C3%A4%20b%26c%2Etxt");
  EXPECT_FALSE(Logged("ticket=T&")) << "the ticket never reaches the log";
}

TEST_F(FolderHandlerTest, OtherCommandsGoToTheHostAndTheUserInterface) {
  DeliverFolder("C:\\Projects\\P", {{"b.txt", 4, 40, 1, "Bo", ""}});
  const std::string p = "C:\\Projects\\P\\b.txt";
  // A lock request reaches the library only while online; offline the host keeps it back and
  // reports -1, as a later test shows.
  m_board->SetOnlineStatus(CON_ONLINE);
  ASSERT_TRUE(m_recorder.Sync(*m_board));
  for (const char* command : {"file_lock", "file_unlock", "file_unlock_remote", "file_perms_error", "project_sync",
                              "file_locked_by", "nonsense"})
    DI_MenuHandler::ExecuteMenuCommand(command, p);
  // These have to be the last two calls, in this order, which also proves that the five commands
  // after them ask nothing of the library. "false" means not silent, as a lock from the menu is
  // the user's own wish.
  EXPECT_EQ(m_library.calls[m_library.calls.size() - 2], "RequestLock " + p + " l false");
  EXPECT_EQ(m_library.calls.back(), "RequestUnlock " + p + " u false");
  CScoreboardParameterList unlock = Notification(L"remote_unlock");
  EXPECT_EQ(unlock.GetString(L"file"), _S2W(p));
  // The command is given the path alone, so the owner must come from the status delivered at the
  // start.
  EXPECT_EQ(unlock.GetString(L"owner"), L"Bo");
  EXPECT_EQ(CountNotifications(L"sync_violations_dialog"), 1u);
  // A command that is known but has no action tells the user so with a message box.
  EXPECT_EQ(Notification(L"show.message.box").GetString(L"msg"), L"command not implemented: project_sync");
}

TEST_F(FolderHandlerTest, StatusesReachTheCacheOnlyWhileTheHandlerIsRegistered) {
  // The folder has to be in the cache first, because a single item's status is stored only into a
  // known folder.
  DeliverFolder("C:\\Projects\\P", {{"a.txt", 1, 40, 1, "", ""}});
  SItemStatusInfo info;
  info.overallState = 3;
  info.permissions = 40;
  info.permissionDenied = 1;
  info.lockOwner = "Bo";
  m_host.NotifyItemStatus("C:\\Projects\\P\\a.txt", 3, 5, info);
  // The single status replaced both the kept icon state and the menu, with no Drain between.
  const std::string locked = Ask(L"!gi|C:\\Projects\\P\\a.txt");
  EXPECT_EQ(Between(locked, "<iconstate>", "<"), "3");
  EXPECT_EQ(Menu(locked).back(), "file_unlock_remote");
  // Asked for a file's status, the host asks the library; not for the projects folder itself.
  CDesktopIntegrationRequest request(std::wstring(L"!gi|C:\\Projects\\P\\a.txt"));
  m_handler.RequestItemStatus(request);
  EXPECT_EQ(m_library.calls.back(), "RequestSyncStatus C:\\Projects\\P\\a.txt");
  // The root is not an item with a status of its own, so the host refuses it and asks nothing.
  EXPECT_FALSE(m_host.RequestFileStatus(L"C:\\Projects"));
  EXPECT_TRUE(m_handler.RequestFolderLoad("C:\\Projects\\P"));
  EXPECT_EQ(m_library.calls.back(), "RequestSyncStatusList C:\\Projects\\P");
  InstallWebApi();
  ReplyTicket("T");
  Ask(L"$file_info_sync|C:\\Projects\\P\\a.txt");
  Drain();
  // The baseline for the end of the test: the count must still be 1 after a repeated answer.
  ASSERT_EQ(CountNotifications(L"load_protected_url"), 1u);
  // Withdrawn, the handler hears nothing more: not the item status, not a folder's list, not the answer
  // to an item-status query made before.
  m_handler.OnStop();
  info.overallState = 0;
  m_host.NotifyItemStatus("C:\\Projects\\P\\a.txt", 0, 5, info);
  EXPECT_EQ(Between(Ask(L"!gi|C:\\Projects\\P\\a.txt"), "<iconstate>", "<"), "3");
  DeliverFolder("C:\\Projects\\P", {{"a.txt", 1, 40, 1, "", ""}});
  EXPECT_EQ(Between(Ask(L"!gi|C:\\Projects\\P\\a.txt"), "<iconstate>", "<"), "3");
  // The token the host sent with the query made before the withdrawal.
  std::string token;
  for (const std::string& call : m_library.calls) {
    // " CALLBACK=" is 10 characters long, so the token starts at at + 10 and runs to the next
    // space. The loop keeps the token of the last query, should there be several.
    const size_t at = call.rfind("RequestItemStatus ", 0) == 0 ? call.find(" CALLBACK=") : std::string::npos;
    if (at != std::string::npos) token = call.substr(at + 10, call.find(' ', at + 10) - at - 10);
  }
  ASSERT_FALSE(token.empty());
  // A token the host really issued is used, so if nothing happens it is due to the withdrawal and
  // not to an unknown token.
  tarvo::sync::ParameterMap answer{{"CALLBACK", token}, {"cmd", "file_info_sync"}};
  m_host.OnItemStatus("C:\\Projects\\P\\a.txt", answer, info);
  m_host.OnSyncStatusList(SWSyncStatusNotificationList{"C:\\Projects\\P", {{"a.txt", info}}});
  // Late work posted by the two calls above gets its chance to run before the count is compared.
  Drain();
  EXPECT_EQ(CountNotifications(L"load_protected_url"), 1u);
}

}  // namespace
}  // namespace tarvo::test

namespace tarvo::test {
namespace {

class StatusSubscriber : public IDesktopIntegrationSubscriptionHandler {
 public:
  std::vector<std::string> calls;
  // Records path, holder and status code in one string, so a single comparison covers the whole
  // call.
  void OnItemStatus(const std::wstring& path, const ItemStatusRecord& record) override {
    calls.push_back(_W2S(path) + " " + record.lockHolder + " " + std::to_string(record.statusCode));
  }
  void OnLockResult(const std::wstring&, const std::wstring&, int) override {}
};

TEST_F(FolderHandlerTest, CommandsAndFolderListsTravelThroughTheGlobalQueue) {
  m_board->SetOnlineStatus(CON_ONLINE);
  ASSERT_TRUE(m_recorder.Sync(*m_board));
  const std::string bare = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
  // The shell waits for this reply, so it is written before the command has done its work; the
  // result is visible only after the Drain.
  EXPECT_EQ(Ask(L"$file_lock|C:\\Projects\\P\\a.txt"), bare) << "a command is answered at once";
  Drain();
  EXPECT_EQ(m_library.calls.back(), "RequestLock C:\\Projects\\P\\a.txt l false");
  const size_t calls = m_library.calls.size();
  EXPECT_EQ(Ask(L"$FILE_LOCK|C:\\Projects\\P\\a.txt"), bare);
  Drain();
  // Command names keep their case in this path too, so the upper-case spelling reaches the check
  // for unknown commands and not the library.
  EXPECT_EQ(m_library.calls.size(), calls) << "an unknown command does nothing";
  EXPECT_TRUE(Logged("FALSE"));
  // A folder's list from the library reaches the cache through "HandleStatusList".
  SItemStatusInfo info;
  info.overallState = 4;
  info.permissions = 40;
  info.permissionDenied = 1;
  info.lockOwner = "Ann Smith";
  // Here the list enters where the library would deliver it, one step earlier than DeliverFolder,
  // so it is converted and passed through the queue.
  m_host.OnSyncStatusList(SWSyncStatusNotificationList{"C:\\Projects\\P", {{"b.txt", info}}});
  Drain();
  const std::string mine = Ask(L"!gi|C:\\Projects\\P\\b.txt");
  EXPECT_EQ(Between(mine, "<iconstate>", "<"), "4");
  EXPECT_EQ(Menu(mine).back(), "file_unlock") << "locked by the configured full name: the locked-by-me layout";
  // An item's status also reaches the path's subscriber, with the trace line at log level 5.
  StatusSubscriber subscriber;
  // The subscription table keeps a plain pointer to this local object, so the subscription has to
  // be removed before the test ends.
  m_engine.SubscriptionHandler().AddSubscription(L"C:\\Projects\\P\\b.txt", &subscriber);
  info.lockOwner = "Bo";
  info.overallState = 3;
  m_host.NotifyItemStatus("C:\\Projects\\P\\b.txt", 3, 5, info);
  // The subscriber is called within NotifyItemStatus itself; no Drain is needed, and the cache has
  // been updated as well.
  EXPECT_EQ(subscriber.calls, std::vector<std::string>{"C:\\Projects\\P\\b.txt Bo 3"});
  EXPECT_TRUE(Logged("DI NotifyFileStatus(3): C:\\Projects\\P\\b.txt"));
  EXPECT_EQ(Menu(Ask(L"!gi|C:\\Projects\\P\\b.txt")).back(), "file_unlock_remote");
  m_engine.SubscriptionHandler().RemoveSubscription(L"C:\\Projects\\P\\b.txt");
}

}  // namespace
}  // namespace tarvo::test

namespace tarvo::test {
namespace {

// What a command does depends on the item: removing a file puts it on the exclusion list, while
// adding or removing a folder changes the list of included folders.
TEST_F(FolderHandlerTest, BackupCommandsChangeTheServicesBackupConfiguration) {
  CTarvoBackupConfiguration backup;
  // Done before the first command, as the commands change the configuration initialised here and
  // are not handed one.
  backup.Initialize(Win(L"cfg\\backupconfig.xml"));
  const std::string file = "C:\\Projects\\P\\a.txt";
  const std::string folder = "C:\\Projects\\R";
  DI_MenuHandler::ExecuteMenuCommand("backup_add", file);  // a file: nothing, and nobody is told
  DI_MenuHandler::ExecuteMenuCommand("backup_remove", file);
  DI_MenuHandler::ExecuteMenuCommand("backup_add", folder);
  Drain();
  std::list<std::wstring> excluded;
  backup.GetExcludedFiles(excluded);
  EXPECT_EQ(excluded, std::list<std::wstring>{_S2W(file)});
  IncludedFolderMap included;
  backup.GetIncludedFolders(included);
  // The ignored backup_add of the file must not have made an entry, so the folder is the only one.
  ASSERT_EQ(included.size(), 1u);
  EXPECT_TRUE(m_recorder.Sync(*m_board));
  std::vector<std::wstring> told;
  for (const CScoreboardNotification& envelope : m_recorder.Notifications()) {
    CScoreboardParameterList list;
    if (envelope.GetName() == L"notify.server_message" && envelope.GetObject(list)) told.push_back(list.GetString(L"msg"));
  }
  // Exactly two messages in the order of the commands: one for the excluded file, one for the
  // added folder and none for the first call.
  EXPECT_EQ(told, (std::vector<std::wstring>{_S2W(file) + L" excluded from backup", _S2W(folder) + L" added to backup"}));
  DI_MenuHandler::ExecuteMenuCommand("backup_remove", folder);
  // Emptied first, so that entries from the earlier read cannot be mistaken for the current ones.
  included.clear();
  backup.GetIncludedFolders(included);
  EXPECT_TRUE(included.empty());
}

}  // namespace
}  // namespace tarvo::test

namespace tarvo::test {
namespace {

using namespace std::chrono_literals;

// The text as the shell extension writes it: UTF-16LE with its NUL.
std::string ShellMessage(const std::wstring& text) { return Utf16Bytes(text); }

// One exchange on the pipe connection: the reply's bytes, NUL included.
std::string Exchange(HANDLE pipe, const std::wstring& text) {
  const std::string bytes = ShellMessage(text);
  DWORD done = 0;
  // The size is in bytes and takes in the NUL, which ends the text for the engine.
  if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr)) return "<not written>";
  std::vector<char> buffer(65536);
  // One read takes the whole reply, so a reply must fit into the buffer. A read of no bytes is
  // reported as a failure and not as an empty reply.
  if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &done, nullptr) || done == 0) return "<no reply>";
  // Built with the length from the read, so the final NUL stays in the string and the test can
  // check it.
  return std::string(buffer.data(), done);
}

// Runs the whole engine with its own thread and pipe, so what Ask imitates elsewhere is checked
// here against the real exchange.
TEST_F(FolderHandlerTest, TheRunningEngineAnswersThePipeWithTheProjectsFoldersHandler) {
  // Must come before Start, which makes the pipe; the test name keeps it apart from an engine
  // already running on the machine.
  m_engine.SetPipeNameForTests(L"DiHandlerTest");
  m_engine.Start();  // makes its own projects folder handler, which the sync host delivers to from now on
  // The pipe is made on the engine's side some time after Start returns, and opening it earlier
  // would fail, so it is polled for.
  ASSERT_TRUE(WaitUntil([] { return WaitNamedPipeW(L"\\\\.\\pipe\\DiHandlerTest", 0) != FALSE; }, 10s, "the pipe"));
  HANDLE pipe = CreateFileW(L"\\\\.\\pipe\\DiHandlerTest", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::string nul(1, '\0');
  // Not cached yet: the immediate answer, and the folder's statuses are asked of the library.
  const std::string first = Exchange(pipe, L"!gi|C:\\Projects\\P\\a.txt");
  EXPECT_EQ(Between(first, "<iconstate>", "<"), "0");
  EXPECT_EQ(first.back(), '\0');
  // The reply does not wait for this request, so it may show up in the call list only after the
  // exchange has finished.
  ASSERT_TRUE(WaitUntil([this] {
    for (const std::string& call : m_library.calls) if (call == "RequestSyncStatusList C:\\Projects\\P") return true;
    return false;
  }, 10s, "the folder's status list request"));
  SItemStatusInfo info;
  info.overallState = 3;
  info.permissions = 40;
  info.permissionDenied = 1;
  info.lockOwner = "Bo";
  m_host.OnSyncStatusList(SWSyncStatusNotificationList{"C:\\Projects\\P", {{"a.txt", info}}});
  // The list is handed to the cache on the global queue; without this wait the next exchange could
  // still get the immediate answer.
  Drain();
  const std::string cached = Exchange(pipe, L"!gi|C:\\Projects\\P\\a.txt");
  EXPECT_EQ(Between(cached, "<iconstate>", "<"), "3") << cached;
  EXPECT_EQ(Menu(cached).back(), "file_unlock_remote");
  // The NUL ends the reply for the client, so the kept text must not bring a second one with it.
  EXPECT_EQ(std::count(cached.begin(), cached.end(), '\0'), 1);
  EXPECT_EQ(Exchange(pipe, L"!cd|C:\\Projects\\P"),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<reply file=\"C:\\Projects\\P\" result=\"7\"></reply>\n" + nul);
  // The client's end is closed before the engine is asked to stop, so no connection is left open
  // across the shutdown.
  CloseHandle(pipe);
  m_engine.OnShutdown();
  // Stopped, the engine's handler is withdrawn: the host's statuses reach nobody.
  m_host.NotifyItemStatus("C:\\Projects\\P\\a.txt", 0, 5, info);
  // The fixture's own handler reads the same engine's cache, which still holds state 3 although
  // the host has reported 0.
  EXPECT_EQ(Between(Ask(L"!gi|C:\\Projects\\P\\a.txt"), "<iconstate>", "<"), "3");
}

}  // namespace
}  // namespace tarvo::test

namespace tarvo::test {
namespace {

TEST_F(FolderHandlerTest, IconLocationsNameTheBrandModuleOrTheAgent) {
  // With a brand set, flag or index decides the module: 6 with the flag and -1 without it both
  // name the brand file, while 3 without the flag names the running program's own file.
  EXPECT_EQ(CDI_Ambisync_FolderHandler::GetIconLocation(6, true), L"acme.brand,6");
  EXPECT_EQ(CDI_Ambisync_FolderHandler::GetIconLocation(-1, false), L"acme.brand,-1");
  EXPECT_EQ(CDI_Ambisync_FolderHandler::GetIconLocation(3, false), CSplitPath(GetModulePath()).GetFileName(true) + L",3");
  m_board->SetBrandFilename(L"");
  ASSERT_TRUE(m_recorder.Sync(*m_board));
  // With the brand name empty there is no file to point to, and the result is an empty text rather
  // than a lone ",6".
  EXPECT_EQ(CDI_Ambisync_FolderHandler::GetIconLocation(6, true), L"");
  DeliverFolder("C:\\Projects\\P", {{"a.txt", 0, 40, 1, "", ""}});
  const std::vector<std::string> icons = All(Ask(L"!gi|C:\\Projects\\P\\a.txt"), "iconpath");
  ASSERT_FALSE(icons.empty());
  // The icon elements stay in the reply, though empty, so the entries keep the shape the shell
  // extension reads.
  for (const std::string& icon : icons) EXPECT_EQ(icon, "");
}

}  // namespace
}  // namespace tarvo::test

namespace tarvo::test {
namespace {

// The Office add-in's messages through the desktop integration: the bare reply at once, the session
// made on the global request queue with its file subscribed, the sync host's status of the file
// reaching it through the folder handler, and its lock asked of the host.
// A path is judged where its "." and ".." steps lead: out of the projects folder it is nobody's, however
// its text begins; inside it is the item it resolves to.
TEST_F(FolderHandlerTest, DotStepsAreResolvedBeforeThePathIsJudged) {
  DeliverFolder("C:\\Projects\\P", {{"a.txt", 7, 40, 1, "", ""}});
  const std::string bare = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
  // The first path has more ".." steps than there are folders to climb, and the third mixes both
  // kinds of slash; neither may change the verdict.
  for (const wchar_t* outside : {L"C:\\Projects\\P\\..\\..\\..\\..\\Outside\\private.txt", L"C:\\Projects\\..\\Outside\\x.txt",
                                 L"C:\\Projects\\P/../../Outside/x.txt"}) {
    SCOPED_TRACE(_W2S(outside));
    EXPECT_EQ(Ask(std::wstring(L"!gi|") + outside), bare);
    EXPECT_EQ(Ask(std::wstring(L"!gm|") + outside), bare);
  }
  // Resolved, the left path is the cached a.txt, so both queries must read the same kept reply.
  // Looked up by its unresolved text it would miss the cache and give state 0 instead of -1.
  EXPECT_EQ(Ask(L"!gi|C:\\Projects\\P\\.\\Q\\..\\a.txt"), Ask(L"!gi|C:\\Projects\\P\\a.txt"));

  // The add-in's document outside: no session's file, no status or lock request reaches the library.
  m_configuration.SetBool(L"auto_lock_enabled", true);
  m_configuration.SetBool(L"auto_lock_always", true);
  m_board->SetOnlineStatus(CON_ONLINE);
  ASSERT_TRUE(m_recorder.Sync(*m_board));
  m_library.calls.clear();
  for (const char* type : {"FILE_OPENED", "FILE_EDITED"}) {
    CDesktopIntegrationRequest request(_S2W(std::string("*<message type=\"") + type +
                                            "\" application=\"Word\"><documentId>d2</documentId><windowId>w2</windowId>"
                                            "<documentFullName>C:\\Projects\\P\\..\\..\\Outside\\private.txt</documentFullName>"
                                            "<pipeName>office-addin-none</pipeName></message>"));
    // Dispatches only what the handler has claimed; the checks below hold for either outcome of
    // the claim.
    if (m_handler.ClaimRequest(request)) m_engine.DispatchRequest(request);
    Drain();
  }
  for (const std::string& call : m_library.calls) EXPECT_EQ(call.find("Outside"), std::string::npos) << call;
  // Both spellings are checked, so a subscription is found whether it was made with the resolved
  // path or with the text as sent.
  EXPECT_FALSE(m_engine.SubscriptionHandler().HasSubscription(L"C:\\Outside\\private.txt"));
  EXPECT_FALSE(m_engine.SubscriptionHandler().HasSubscription(L"C:\\Projects\\P\\..\\..\\Outside\\private.txt"));
}

// The session passes through its stages in order: opened, status received and ready, then edited
// and lock requested. Each stage needs the one before it.
TEST_F(FolderHandlerTest, AnAddinMessageMakesASessionWhoseFileTheHostReportsAndLocks) {
  m_configuration.SetBool(L"auto_lock_enabled", true);
  m_configuration.SetBool(L"auto_lock_always", true);
  // Besides the two switches the board must say online, or the lock is held back and never reaches
  // the library.
  m_board->SetOnlineStatus(CON_ONLINE);
  ASSERT_TRUE(m_recorder.Sync(*m_board));
  auto message = [](const std::string& type) {
    return _S2W("*<message type=\"" + type + "\" application=\"Word\"><documentId>d1</documentId><windowId>w1"
                "</windowId><documentFullName>C:\\Projects\\P\\a.txt</documentFullName><pipeName>office-addin-none"
                "</pipeName></message>");
  };
  // The reply is checked before the Drain: the add-in gets the bare declaration at once, and the
  // session work follows on the queue.
  auto dispatch = [&](const std::wstring& text) {
    CDesktopIntegrationRequest request(text);
    EXPECT_TRUE(m_handler.ClaimRequest(request));
    m_engine.DispatchRequest(request);
    EXPECT_EQ(request.GetReplyText(), kDiDeclaration);
    Drain();
  };
  dispatch(message("FILE_OPENED"));
  // A session is found by document id and window id together, so one document open in two windows
  // can have two sessions.
  EXPECT_NE(m_engine.OfficeHandler().FindSessionForTests("d1", "w1"), nullptr);
  EXPECT_TRUE(m_engine.SubscriptionHandler().HasSubscription(L"C:\\Projects\\P\\a.txt"));
  // The new session asks once for the file's status, since it cannot decide on a lock before it
  // has one.
  EXPECT_EQ(std::count(m_library.calls.begin(), m_library.calls.end(), "RequestSyncStatus C:\\Projects\\P\\a.txt"), 1);
  SItemStatusInfo info;
  info.status = 1;
  info.permissions = 50;
  m_host.NotifyItemStatus("C:\\Projects\\P\\a.txt", 0, 5, info);
  EXPECT_TRUE(m_engine.OfficeHandler().FindSessionForTests("d1", "w1")->IsSyncReady());
  // Drops the status request so that what follows concerns the edit alone.
  m_library.calls.clear();
  dispatch(message("FILE_EDITED"));
  // The lock is asked for once and with "true" for silent, because the user did not choose it from
  // a menu.
  EXPECT_EQ(std::count(m_library.calls.begin(), m_library.calls.end(), "RequestLock C:\\Projects\\P\\a.txt l true"),
            1);
  // The host's lock result reaches the session through the subscription table.
  m_engine.SubscriptionHandler().OnLockResult(L"C:\\Projects\\P\\a.txt", L"l", 0);
  // Result 0 brings the lock state to its initial value; the result is given to the table
  // directly, as the recording library does not answer lock requests.
  EXPECT_EQ(m_engine.OfficeHandler().FindSessionForTests("d1", "w1")->GetLockState(),
            COfficePluginSession::lockstateInit);
}

class LockSubscriber : public IDesktopIntegrationSubscriptionHandler {
 public:
  std::vector<std::string> results;
  void OnItemStatus(const std::wstring&, const ItemStatusRecord&) override {}
  void OnLockResult(const std::wstring& path, const std::wstring& operation, int result) override {
    results.push_back(_W2S(path) + " " + _W2S(operation) + " " + std::to_string(result));
  }
};

TEST_F(FolderHandlerTest, LockResultsReachTheFilesSubscriberDeferredOrFromTheLibrary) {
  LockSubscriber subscriber;
  // The table matches results by the file's path, which is why the answer for b.txt further down
  // is not recorded.
  m_engine.SubscriptionHandler().AddSubscription(L"C:\\Projects\\P\\a.txt", &subscriber);
  // Offline: the lock is kept and answered -1 through the global queue.
  m_host.LockFile(L"C:\\Projects\\P\\a.txt", false);
  // The kept lock is answered through the queue and not within LockFile, so the result is there
  // only after this wait.
  Drain();
  EXPECT_EQ(subscriber.results, std::vector<std::string>{"C:\\Projects\\P\\a.txt l -1"});
  // The library's answer to an unlock; another file's answer reaches nobody here.
  m_host.OnLockResult({{"filename", "C:\\Projects\\P\\a.txt"}, {"op", "u"}, {"silent", "true"}},
                      IAmbisyncCallback::EWLockRequestResult(4));
  m_host.OnLockResult({{"filename", "C:\\Projects\\P\\b.txt"}, {"op", "l"}}, IAmbisyncCallback::EWLockRequestResult(0));
  // The library's code 4 arrives unchanged, and without a Drain: unlike the offline answer, a
  // library result is passed on within the call.
  EXPECT_EQ(subscriber.results,
            (std::vector<std::string>{"C:\\Projects\\P\\a.txt l -1", "C:\\Projects\\P\\a.txt u 4"}));
  // Withdrawn from the host, the handler hears of no lock result any more.
  m_handler.OnStop();
  m_host.OnLockResult({{"filename", "C:\\Projects\\P\\a.txt"}, {"op", "l"}}, IAmbisyncCallback::EWLockRequestResult(0));
  EXPECT_EQ(subscriber.results.size(), 2u);
  // The subscriber is a local object and the table holds its address, so the entry is removed
  // before it goes out of scope.
  m_engine.SubscriptionHandler().RemoveSubscription(L"C:\\Projects\\P\\a.txt");
}

}  // namespace
}  // namespace tarvo::test
