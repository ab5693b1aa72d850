// Folders and projects the server creates, on a running engine with a real sync database and real
// folders in the sandbox: what is answered, what the rows hold afterwards, the folders made on the disk
// and their names, and how a folder in the way or a parent not yet there is waited for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/DirectoryScanner.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "db/SyncProjects.h"
#include "store/SyncStore.h"

namespace fs = std::filesystem;

namespace tarvo::sync {
namespace {

// Each test drives a running engine the way the server would. Request hands it one message and
// returns the newest reply, then the helpers read back the database row, the project, the disk and
// the log. The engine must be started before anything is put into the master project folder, and a
// parent must have its row before a request names it. Folder requests come first, then project
// requests; several tests use the state left by their earlier requests, so the order inside a test
// matters. Time moves only through Settle and Advance, which lets the retry tests count tries
// exactly.
constexpr int64_t kCreatingUserId = 7;

class ServerCreateTest : public test::EngineTest {
 protected:
  // The master project folder must be empty at the first start (else it is moved aside): what the disk
  // holds is made afterwards. No watcher runs, so the engine hears nothing of it.
  void StartEngine() {
    // Both values decide results further down. A project request with userid 7 counts as the
    // user's own, and a project called Drop may not take its plain name.
    SSyncConfigSettings settings = Settings();
    settings.userId = kCreatingUserId;
    settings.projectDropFolder = "Drop";
    Start(settings);
    ASSERT_EQ(State(), CUpdateEngine::kRunning);
    OnEngine([](CUpdateEngine& engine) { engine.Scheduler().NotifyConnected(true); });
  }
  // The project Plans (p-1) in sync, its folder on the disk.
  void StartWithProject() {
    StartEngine();
    fs::create_directories(Posix("Projects\\Plans"));
    OnEngine([](CUpdateEngine& engine) {
      engine.Store()->CreateProjectRoot("C:\\Projects", "Plans", "p-1", "Plans", "", PERM_OWNER);
    });
  }
  // The server's request of the kind; its reply.
  std::string Request(int32_t kind, uint32_t messageId, const ParameterMap& parameters) {
    // The lambda captures the locals by reference, and the helpers read their result right after
    // OnEngine, so they rely on the function having run by the time it returns.
    OnEngine([&](CUpdateEngine& engine) { engine.OnServerRequest(kind, messageId, parameters); });
    Settle();
    // Replies pile up over the test and only the newest is returned. A request left unanswered
    // would show the previous reply, which is why the tests give each request a message id of its
    // own.
    const std::vector<std::string> replies = m_Host.Calls("SendReply");
    return replies.empty() ? std::string("<none>") : replies.back();
  }
  // A complete, valid folder request. The refusal test spoils one parameter of it at a time, and
  // "ts-1" is looked for later in the row's server lut.
  static ParameterMap Folder(const std::string& parentId, const std::string& name, const std::string& fileId) {
    return {{"parentId", parentId}, {"folder", name}, {"timestamp", "ts-1"}, {"fileid", fileId}, {"permissions", "60"}};
  }
  // "status flags name server_name" of the row with the file id; "<none>" when there is none.
  std::string RowOf(const std::string& fileId) {
    // A "-" marks a name that is not set, which tells the two stages apart: a folder still to be
    // made reads "- Reports" (server name only), a finished one "Reports -" (local name only).
    std::string text = "<none>";
    OnEngine([&](CUpdateEngine& engine) {
      CSmartPtr<CSyncItem> item = engine.Store()->GetItemByFileId(fileId);
      if (!item) return;
      text = std::to_string(item->GetStatus()) + " " + std::to_string(item->GetFlags()) + " " +
             (item->HasName() ? item->GetName() : "-") + " " + (item->HasServerName() ? item->GetServerName() : "-");
    });
    return text;
  }
  // "folder name|project name|owner" of the project of the root with the file id.
  std::string ProjectOf(const std::string& projectId) {
    std::string text = "<none>";
    OnEngine([&](CUpdateEngine& engine) {
      // The root item carries the name of the folder on the disk, the project the name and owner
      // from the server. They can differ: "Plans 1 (Ann)|Plans|Ann".
      CSmartPtr<CSyncItem> root = engine.Store()->GetItemByFileId(projectId);
      if (!root) return;
      CSmartPtr<CSyncProject> project = engine.Store()->GetProjectByFolderId(root->GetId());
      text = root->GetName() + "|" + (project ? project->GetName() + "|" + project->GetOwner() : "<no project>");
    });
    return text;
  }
  bool IsFolderOnDisk(const std::string& relative) { return fs::is_directory(Posix(relative)); }
  size_t LoggedStarting(const std::string& text) {
    size_t count = 0;
    // Searching backwards from position 0 can only match at the start of the line, so this is a
    // prefix test; each matching line adds 1.
    for (const test::LogCapture::Line& line : m_Log.Lines()) count += line.text.rfind(text, 0) == 0;
    return count;
  }
  size_t LoggedContaining(const std::string& text) {
    size_t count = 0;
    for (const test::LogCapture::Line& line : m_Log.Lines()) count += line.text.find(text) != std::string::npos;
    return count;
  }
  // The whole text is compared, including the word "recursive", so a scan of the same folder asked
  // for in another form is not counted.
  size_t ScansOf(const std::string& scan) {
    size_t count = 0;
    for (const std::string& asked : Scans()) count += asked == scan;
    return count;
  }
};

TEST_F(ServerCreateTest, AFolderIsAnsweredAtOnceThenMadeOnTheDiskUnderItsValidName) {
  StartWithProject();
  // An accepted request reads 32, the message id and empty brackets; a refused one reads 4, the id
  // and the error code. CON is a reserved device name on Windows, so the folder cannot keep it.
  EXPECT_EQ(Request(3, 21, Folder("p-1", "CON", "d-1")), "SendReply 32 21 []");
  EXPECT_TRUE(m_Log.Has("critical", "Sync create folder request: fileid=d-1 folder=CON parentId=p-1 permissions=60 "
                                    "timestamp=ts-1"))
      << "the parameters as the log formats them";
  // The parent is given by its file id, so the request finds d-1 although its folder is called
  // _CON on the disk. The backslash would otherwise split the name into two path parts; here it
  // becomes an underscore.
  EXPECT_EQ(Request(3, 22, Folder("d-1", "a\\b", "d-2")), "SendReply 32 22 []");
  Settle();
  EXPECT_EQ(RowOf("d-1"), std::to_string(IN_SYNC) + " 0 _CON -");
  EXPECT_EQ(RowOf("d-2"), std::to_string(IN_SYNC) + " 0 a_b -");
  EXPECT_TRUE(IsFolderOnDisk("Projects\\Plans\\_CON\\a_b"));
  std::string lut;
  OnEngine([&](CUpdateEngine& engine) { lut = engine.Store()->GetItemByFileId("d-1")->GetSrvLut(); });
  EXPECT_EQ(lut, "ts-1");
}

TEST_F(ServerCreateTest, RefusedFolderRequestsAreAnsweredWithTheirCodeAndRecordNothing) {
  StartWithProject();
  AddRefusedParents();
  struct SCase {
    const char* what;
    const char* name;   // the parameter changed
    const char* value;  // nullptr: left out
    const char* code;
  };
  // Each case changes a single parameter of a valid request, so the code in the reply can only
  // come from that one. The d-old case needs a row that is on its way out; without it the answer
  // would be the same as for d-none.
  const SCase cases[] = {
      {"no permissions", "permissions", nullptr, "INVALID_PARAMETER"},
      {"no time stamp", "timestamp", nullptr, "INVALID_PARAMETER"},
      {"an empty name", "folder", "", "INVALID_PARAMETER"},
      {"an unknown parent", "parentId", "d-none", "PARENT_NOT_FOUND"},
      {"a file as parent", "parentId", "f-a", "PARENT_NOT_FOUND"},
      {"a parent being deleted", "parentId", "d-old", "PARENT_DELETE_PENDING"},
  };
  uint32_t messageId = 100;
  for (const SCase& c : cases) {
    // Built anew for each case, so that one case's change does not carry over into the next.
    ParameterMap parameters = Folder("p-1", "New", "d-new");
    if (c.value) {
      parameters[c.name] = c.value;
    } else {
      parameters.erase(c.name);
    }
    ++messageId;
    EXPECT_EQ(Request(3, messageId, parameters), "SendReply 4 " + std::to_string(messageId) + " [" + c.code + "]")
        << c.what;
    // All cases ask for the same file id, so a row recorded by mistake would also show up in the
    // cases after it.
    EXPECT_EQ(RowOf("d-new"), "<none>") << c.what;
  }
  EXPECT_TRUE(m_Log.Has("critical", "Sync parent folder d-old is obsolete"));
  EXPECT_TRUE(m_Log.Has("critical", "Sync parent folder d-none not found"));
  EXPECT_FALSE(IsFolderOnDisk("Projects\\Plans\\New"));
}

TEST_F(ServerCreateTest, AFileInTheWayIsTriedEveryTwoSecondsAndEveryFifthTryScansTheParent) {
  StartEngine();
  fs::create_directories(Posix("Projects\\Plans"));
  std::ofstream(Posix("Projects\\Plans\\Reports"), std::ios::binary) << "x";
  OnEngine([](CUpdateEngine& engine) {
    engine.Store()->CreateProjectRoot("C:\\Projects", "Plans", "p-1", "Plans", "", PERM_OWNER);
  });
  EXPECT_EQ(Request(3, 5, Folder("p-1", "Reports", "d-r")), "SendReply 32 5 []");  // the first try
  // Three steps of 2 s bring tries two to four, the first having run within the request. The two
  // steps of 1 s below then show that the fifth comes at 8 s and not at 7 s.
  for (int tries = 2; tries <= 4; ++tries) Advance(2);
  EXPECT_EQ(ScansOf("C:\\Projects\\Plans recursive"), 0u) << "four tries";
  Advance(1);
  EXPECT_EQ(LoggedStarting("Sync: create C:\\Projects\\Plans\\Reports: "), 4u) << "not before 2 s";
  Advance(1);
  EXPECT_EQ(ScansOf("C:\\Projects\\Plans recursive"), 1u) << "the fifth";
  // While the file is in the way the row keeps its request flag and has only the server's name;
  // the local name is filled in once the folder exists.
  EXPECT_EQ(RowOf("d-r"), std::to_string(SERVER_DIRTY) + " " + std::to_string(FLAG_REQ_UPDATE) + " - Reports");
  size_t exists = 0;
  for (const test::LogCapture::Line& line : m_Log.Lines()) {
    // The running count is also the number expected next: a line counts only if its retry count is
    // one more than the matches so far. Five matches therefore prove the counts 1 to 5 in that
    // order, as a skipped number would stop the counting.
    exists += line.text.rfind("Sync: create C:\\Projects\\Plans\\Reports: ", 0) == 0 &&
              line.text.find(", retry count " + std::to_string(exists + 1) + " -> FILE_EXISTS_ERROR") != std::string::npos;
  }
  EXPECT_EQ(exists, 5u);
  // The file goes: the next try makes the folder.
  fs::remove(Posix("Projects\\Plans\\Reports"));
  Advance(2);
  EXPECT_EQ(RowOf("d-r"), std::to_string(IN_SYNC) + " 0 Reports -");
  EXPECT_TRUE(IsFolderOnDisk("Projects\\Plans\\Reports"));
}

TEST_F(ServerCreateTest, AFolderWhoseParentIsNotOnTheDiskWaitsForTheParentsCreation) {
  StartWithProject();
  // The parent is recorded but not made yet.
  OnEngine([](CUpdateEngine& engine) {
    CSmartPtr<CSyncItem> root = engine.Store()->GetItemByFileId("p-1");
    // The row is written straight into the store instead of through a server request, so nothing
    // starts making the folder. FLAG_REQ_UPDATE leaves it marked as work to do.
    CSmartPtr<CSyncItem> parent = new CSyncItem(root->GetId(), ITEM_FOLDER, "Parent", "d-p", "1", 60, FLAG_REQ_UPDATE);
    engine.Store()->CreateItem(*parent);
  });
  // The row of the parent is enough for the request to be accepted; only the making of the folder
  // has to wait.
  EXPECT_EQ(Request(3, 8, Folder("d-p", "Child", "d-c")), "SendReply 32 8 []");
  EXPECT_EQ(LoggedContaining(": suspending until parent is created"), 1u);
  EXPECT_FALSE(IsFolderOnDisk("Projects\\Plans\\Parent"));
  // Only the parent is set going. The test does not touch the child again, so its folder can
  // appear only if the parent's creation wakes it.
  OnEngine([](CUpdateEngine& engine) { engine.Scheduler().UpdateItemCommands(engine.Store()->GetItemByFileId("d-p")); });
  Settle();
  // A second round, because the child can go on only after the parent's folder is there.
  Settle();
  EXPECT_TRUE(IsFolderOnDisk("Projects\\Plans\\Parent\\Child"));
  EXPECT_EQ(RowOf("d-c"), std::to_string(IN_SYNC) + " 0 Child -");
}

// ---- projects

TEST_F(ServerCreateTest, ProjectFoldersAreNamedByOwnerAndNumberAndTheUsersOwnMergesAFreeFolder) {
  StartEngine();
  // Folders of these names the engine has no project for.
  fs::create_directories(Posix("Projects\\Plans"));
  fs::create_directories(Posix("Projects\\Shared"));
  struct SCase {
    const char* what;
    ParameterMap request;
    const char* folder;  // the root folder's name, project name and owner afterwards
  };
  // The cases build on each other and must keep their order. Plans is on the disk, so p-2 becomes
  // "Plans (Ann)" and p-3, finding that taken too, "Plans 1 (Ann)". p-4 is the user's own and
  // merges Plans, which leaves p-5 only the name with the account in brackets. Likewise Shared is
  // still free for p-7 because p-6 did not merge it.
  const SCase cases[] = {
      {"another user's, name taken", {{"project", "Plans"}, {"projectid", "p-2"}, {"permissions", "40"},
                                      {"username", "Ann"}, {"userid", "8"}},
       "Plans (Ann)|Plans|Ann"},
      {"the same again", {{"project", "Plans"}, {"projectid", "p-3"}, {"permissions", "40"},
                          {"username", "Ann"}, {"userid", "8"}},
       "Plans 1 (Ann)|Plans|Ann"},
      {"the user's own takes the free folder", {{"project", "Plans"}, {"projectid", "p-4"}, {"permissions", "60"},
                                                {"username", "Me"}, {"userid", "7"}},
       "Plans|Plans|"},
      {"the user's own, its folder taken", {{"project", "Plans"}, {"projectid", "p-5"}, {"permissions", "60"},
                                            {"username", "Me"}, {"userid", "7"}},
       "Plans (ann@example.com)|Plans|"},
      {"single in lower case is not the user's", {{"project", "Shared"}, {"projectid", "p-6"}, {"permissions", "40"},
                                                  {"username", "Bob"}, {"single", "y"}},
       "Shared (Bob)|Shared|Bob"},
      {"single merges", {{"project", "Shared"}, {"projectid", "p-7"}, {"permissions", "40"}, {"username", "Bob"},
                         {"single", "Y"}},
       "Shared|Shared|Bob"},
      {"the drop folder's name starts numbered", {{"project", "Drop"}, {"projectid", "p-8"}, {"permissions", "40"},
                                                  {"username", "Bob"}, {"userid", "9"}},
       "Drop (Bob)|Drop|Bob"},
      {"a reserved name", {{"project", "AUX"}, {"projectid", "p-9"}, {"permissions", "40"}}, "_AUX|_AUX|"},
  };
  uint32_t messageId = 40;
  for (const SCase& c : cases) {
    ++messageId;
    EXPECT_EQ(Request(1, messageId, c.request), "SendReply 32 " + std::to_string(messageId) + " []") << c.what;
    EXPECT_EQ(ProjectOf(c.request.at("projectid")), c.folder) << c.what;
    // The part before the first bar is the folder: "Plans 1 (Ann)|Plans|Ann" gives "Plans 1
    // (Ann)".
    const std::string folder = std::string(c.folder).substr(0, std::string(c.folder).find('|'));
    EXPECT_TRUE(IsFolderOnDisk("Projects\\" + folder)) << c.what;
  }
  EXPECT_TRUE(m_Log.Has("critical", "Merge project folder C:\\Projects\\Plans"));
  EXPECT_TRUE(m_Log.Has("critical", "Created project folder C:\\Projects\\Plans 1 (Ann)"));
  // A repeated request finds its project and makes no folder.
  EXPECT_EQ(Request(1, 60, cases[0].request), "SendReply 32 60 []");
  // This is the name the numbering would reach next if the repeated request were taken for a new
  // project.
  EXPECT_FALSE(IsFolderOnDisk("Projects\\Plans 2 (Ann)"));
  EXPECT_EQ(ProjectOf("p-2"), "Plans (Ann)|Plans|Ann");
  // The project list hears of the new projects.
  EXPECT_FALSE(m_Host.Calls("NotifyProjectListChanged").empty());
}

TEST_F(ServerCreateTest, AMergedFolderSpelledOtherwiseIsRenamedToTheProjectsName) {
  StartEngine();
  // The spelling differs from the project's only in case, so the merge has to find the folder
  // without regard to case.
  fs::create_directories(Posix("Projects\\plans"));
  EXPECT_EQ(Request(1, 3, {{"project", "Plans"}, {"projectid", "p-2"}, {"permissions", "60"}, {"single", "Y"}}),
            "SendReply 32 3 []");
  EXPECT_TRUE(m_Log.Has("critical", "Merge project folder C:\\Projects\\Plans"));
  EXPECT_EQ(ProjectOf("p-2").substr(ProjectOf("p-2").find('|')), "|Plans|");
  // The folder takes the project's spelling on the disk.
  EXPECT_TRUE(fs::is_directory(Posix("Projects\\Plans")));
  // Together with the check above this proves a rename: had a second folder been made, the old
  // spelling would still exist.
  EXPECT_FALSE(fs::exists(Posix("Projects\\plans")));
  EXPECT_FALSE(IsFolderOnDisk("Projects\\Plans (ann@example.com)"));
}

TEST_F(ServerCreateTest, AFileOrALinkOfTheNameIsNeverMergedAsTheProjectsFolder) {
  StartEngine();
  std::ofstream(Posix("Projects\\Notes"), std::ios::binary) << "a file";
  fs::create_directories(Posix("Elsewhere"));
  // The link points to an existing empty folder, so a check that follows links would take it for a
  // free project folder. The engine has to look at the link itself.
  fs::create_directory_symlink(Posix("Elsewhere"), Posix("Projects\\Linked"));
  EXPECT_EQ(Request(1, 3, {{"project", "Notes"}, {"projectid", "p-2"}, {"permissions", "60"}, {"single", "Y"}}),
            "SendReply 32 3 []");
  EXPECT_EQ(ProjectOf("p-2"), "Notes (ann@example.com)|Notes|");
  EXPECT_EQ(Request(1, 4, {{"project", "Linked"}, {"projectid", "p-3"}, {"permissions", "60"}, {"single", "Y"}}),
            "SendReply 32 4 []");
  EXPECT_EQ(ProjectOf("p-3"), "Linked (ann@example.com)|Linked|");
  // Anything made through the link would have landed here.
  EXPECT_TRUE(fs::is_empty(Posix("Elsewhere")));
  EXPECT_FALSE(m_Log.Has("critical", "Merge project folder C:\\Projects\\Linked"));
}

TEST_F(ServerCreateTest, AProjectsFolderListingTakenBeforeTheProjectWasMadeLeavesTheProjectAlone) {
  // The scan of the empty master project folder at the start is handed in after the server's request
  // made the project: the new root must not count as gone (that would delete the project on the server).
  StartEngine();
  ASSERT_EQ(Request(1, 21, {{"project", "Plans"}, {"projectid", "p-2"}, {"permissions", "60"}, {"userid", "7"}}),
            "SendReply 32 21 []");
  OnEngine([](CUpdateEngine& engine) {
    engine.HandleScanResult(new CDirectoryScannerResult(nullptr, nullptr, false, "C:\\Projects"));
  });
  // The checks below look for something that must not happen, so the engine first gets the time to
  // act on the listing.
  Settle();
  EXPECT_EQ(RowOf("p-2"), "0 0 Plans -");
  EXPECT_EQ(ProjectOf("p-2"), "Plans|Plans|");
  for (const std::string& call : m_Host.Calls("SendRequest")) {
    // The space after 165 keeps longer numbers with the same beginning from matching.
    EXPECT_NE(call.rfind("SendRequest 165 ", 0), 0u) << call;
  }
  EXPECT_TRUE(IsFolderOnDisk("Projects\\Plans"));
}

TEST_F(ServerCreateTest, RefusedProjectRequestsAreAnsweredWithTheirCodeAndMakeNothing) {
  // Every name the numbering tries for Full is taken.
  StartEngine();
  fs::create_directories(Posix("Projects\\Full"));
  fs::create_directories(Posix("Projects\\Full (Bob)"));
  // With the two folders above this takes the plain name, the name with the owner, and the numbers
  // 1 to 99, so no candidate is left.
  for (int i = 1; i <= 99; ++i) fs::create_directories(Posix("Projects\\Full " + std::to_string(i) + " (Bob)"));
  struct SCase {
    const char* what;
    ParameterMap request;
    const char* code;
  };
  // The backslash is refused here, while a folder request replaces it. The 300 letters pass the
  // parameter checks and fail only when the folder is made, as common file systems allow 255 bytes
  // in a name.
  const SCase cases[] = {
      {"no permissions", {{"project", "X"}, {"projectid", "p-2"}}, "INVALID_PARAMETER"},
      {"no project id", {{"project", "X"}, {"permissions", "40"}}, "INVALID_PARAMETER"},
      {"a backslash", {{"project", "a\\b"}, {"projectid", "p-2"}, {"permissions", "40"}}, "INVALID_FILENAME"},
      {"every name taken", {{"project", "Full"}, {"projectid", "p-2"}, {"permissions", "40"}, {"username", "Bob"}},
       "FILE_EXISTS_ERROR"},
      {"a name the system refuses", {{"project", std::string(300, 'n')}, {"projectid", "p-2"}, {"permissions", "40"}},
       "PERMISSION_NOT_ALLOWED"},
  };
  uint32_t messageId = 10;
  for (const SCase& c : cases) {
    ++messageId;
    EXPECT_EQ(Request(1, messageId, c.request), "SendReply 4 " + std::to_string(messageId) + " [" + c.code + "]")
        << c.what;
    EXPECT_EQ(ProjectOf("p-2"), "<none>") << c.what;
  }
  EXPECT_TRUE(m_Log.Has("critical", "Failed to create project folder Full: FILE_EXISTS_ERROR"));
  // The refused name must not reach the disk in its replaced form either.
  EXPECT_FALSE(IsFolderOnDisk("Projects\\a_b"));
}

}  // namespace
}  // namespace tarvo::sync
