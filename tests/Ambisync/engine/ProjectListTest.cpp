// The project list as the server sends it (the list reader of the project list request), the project
// list file as the engine writes and reads it, and the transfer monitor's fan-out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MpfOwner.h"
#include "Sandbox.h"
#include "StepTrials.h"
#include "command/RequestProjectsCommand.h"
#include "engine/ProjectListFile.h"
#include "store/TransferMonitor.h"

namespace fs = std::filesystem;

namespace tarvo::sync {
namespace {

TEST(ParseProjectList, ReadsARequestDocumentAndRefusesAnythingElse) {
  test::LogCapture log;
  struct Case {
    const char* text;
    bool read;
  };
  const Case refused[] = {
      {"", false},
      {"not xml", false},
      {"<response><parameters><syncacceptmode>2</syncacceptmode></parameters></response>", false},
      {"<request><other/></request>", false},
      {"<request><parameters/></request>", true},
  };
  for (const Case& c : refused) {
    SProjectListResponse list;
    EXPECT_EQ(CRequestProjectsCommand::ParseProjectList(list, c.text), c.read) << c.text;
    EXPECT_TRUE(list.projects.empty());
  }
  EXPECT_TRUE(log.Has("info", "Sync projects list: <response>"));

  SProjectListResponse list;
  ASSERT_TRUE(CRequestProjectsCommand::ParseProjectList(
      list,
      "<request><parameters><syncacceptmode>2</syncacceptmode><other id=\"x\"/>"
      "<project id=\"p-1\" name=\"Plans &amp;amp; Drafts\" owner=\"ann\" totalsize=\"123456789012\" "
      "totalfiles=\"7\" totalfolders=\"2\" readonly=\"y\" subscribing=\"Y\" outofquota=\"Y\"/>"
      "<project id=\"p-2\" name=\"Other\" readonly=\"Y\" totalfiles=\"many\"/></parameters></request>"));
  EXPECT_EQ(list.acceptMode, 2);
  ASSERT_EQ(list.projects.size(), 2u);
  const SProjectListEntry& first = list.projects[0];
  EXPECT_EQ(first.projectId, "p-1");
  EXPECT_EQ(first.name, "Plans & Drafts");
  EXPECT_EQ(first.owner, "ann");
  EXPECT_EQ(first.totalSize, 123456789012);
  EXPECT_EQ(first.totalFiles, 7);
  EXPECT_EQ(first.totalFolders, 2);
  EXPECT_FALSE(first.readOnly);  // only "Y" counts
  EXPECT_TRUE(first.subscribed);
  EXPECT_TRUE(first.known);
  EXPECT_TRUE(first.outOfQuota);
  const SProjectListEntry& second = list.projects[1];
  EXPECT_TRUE(second.readOnly);
  EXPECT_FALSE(second.subscribed);
  EXPECT_EQ(second.totalSize, 0);
  EXPECT_EQ(second.totalFiles, 0);
}

class ProjectListFileTest : public ::tarvo::test::SandboxTest {
 protected:
  CSmartPtr<CSyncConfig> Config() {
    SSyncConfigSettings settings;
    settings.clientId = "client-1";
    settings.projectFolder = "C:\\Projects";
    settings.cacheFolderName = ".cache";
    settings.trashFolderName = ".trash";
    return BuildSyncConfig(settings);
  }
  ::tarvo::sync::test::LogCapture m_Log;
};

TEST_F(ProjectListFileTest, LinesSplitAtTheirFirstColonAndLinesWithoutOneAreSkipped) {
  fs::create_directories(Posix("Projects\\.cache"));
  fs::create_directories(Posix("Projects\\Plans"));
  std::ofstream(Posix("Projects\\.cache\\project_list_client-1"))
      << "p-1:C:\\Projects\\Gone\nno colon here\np-2:C:\\Projects\\Plans\np-1:C:\\Projects\\Later\n";
  CProjectListFile file(*Config());
  EXPECT_EQ(file.Path(), "C:\\Projects\\.cache\\project_list_client-1");
  ASSERT_TRUE(file.Load());
  EXPECT_EQ(file.Projects(), (std::map<std::string, std::string>{{"p-1", "C:\\Projects\\Later"},
                                                                 {"p-2", "C:\\Projects\\Plans"}}));
  EXPECT_TRUE(m_Log.Has("error", "C:\\Projects\\.cache\\project_list_client-1: ignored line: no colon here"));
  EXPECT_TRUE(file.HasExistingProjectFolder());

  fs::remove_all(Posix("Projects\\Plans"));
  EXPECT_FALSE(CProjectListFile(*Config()).HasExistingProjectFolder());
  // No file (or a folder in its place): nothing loaded.
  fs::remove(Posix("Projects\\.cache\\project_list_client-1"));
  fs::create_directories(Posix("Projects\\.cache\\project_list_client-1"));
  CProjectListFile missing(*Config());
  EXPECT_FALSE(missing.Exists());
  EXPECT_FALSE(missing.Load());
  EXPECT_TRUE(m_Log.Has("error", "C:\\Projects\\.cache\\project_list_client-1 not loaded"));
}

// The cache folder swapped for a link to a folder outside the master project folder (other users may
// change it): the list there is not read through it.
TEST_F(ProjectListFileTest, AListBehindACacheFolderSwappedForALinkIsNotRead) {
  fs::create_directories(Posix("Outside"));
  fs::create_directories(Posix("Projects\\Plans"));
  std::ofstream(Posix("Outside\\project_list_client-1")) << "p-2:C:\\Projects\\Plans\n";
  fs::create_directory_symlink(Posix("Outside"), Posix("Projects\\.cache"));
  CProjectListFile file(*Config());
  EXPECT_FALSE(file.Load());
  EXPECT_TRUE(file.Projects().empty());
  EXPECT_FALSE(file.HasExistingProjectFolder());
}

// The list of 40 projects as the engine writes it.
std::string FortyProjects(const char* generation) {
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "p-" + std::to_string(i) + ":C:\\Projects\\" + generation + " project " + std::to_string(i) + "\n";
  return text;
}

// A list file that is not whole (cut inside a line, zeroed, random bytes) is damaged: the projects come
// from its last good copy, which takes its place; the damaged bytes are kept aside. Without a good copy
// no project is taken from it. Either way it is logged.
TEST_F(ProjectListFileTest, ADamagedListIsReadFromItsLastGoodCopy) {
  const std::string good = FortyProjects("Plans");
  std::string random;
  for (uint32_t x = 7; random.size() < good.size();)
    random.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 16));
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"cut short", good.substr(0, good.size() / 2 + 5)},
               {"zeroed", std::string(good.size(), '\0')},
               {"random", random + "\n"}};
  const std::string file = Posix("Projects\\.cache\\project_list_client-1");
  const std::string copy = Posix("Projects\\.cache\\backup_project_list_client-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool withCopy : {true, false}) {
      fs::remove_all(Posix("Projects\\.cache"));
      fs::create_directories(Posix("Projects\\.cache"));
      std::ofstream(file, std::ios::binary) << c.bytes;
      if (withCopy) std::ofstream(copy, std::ios::binary) << good;
      CProjectListFile list(*Config());
      EXPECT_EQ(list.Load(), withCopy);
      EXPECT_EQ(list.Projects().size(), withCopy ? 40u : 0u);
      if (withCopy) {
        EXPECT_EQ(list.Projects().at("p-39"), "C:\\Projects\\Plans project 39");
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), good) << "the copy takes the file's place";
      }
      size_t aside = 0;
      for (const auto& entry : fs::directory_iterator(Posix("Projects\\.cache"))) {
        if (entry.path().filename().string().rfind("damaged_project_list_client-1-", 0) != 0) continue;
        ++aside;
        std::ifstream in(entry.path(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
      }
      EXPECT_EQ(aside, 1u);
      EXPECT_TRUE(m_Log.Has("critical", withCopy ? "its last good copy" : "has no good copy"));
    }
  }
}

// A write of the list killed before any of its write-type steps, or failing at them (a full disk from one
// step on, an I/O error at one step), on a clean list, a damaged one beside its copy, or none yet: the
// next start finds the folder still this client's (never another client's) and reads all the projects,
// the old ones or the new ones.
TEST_F(ProjectListFileTest, AListWrittenAtAnyStepCutShortLosesNothing) {
  const std::string file = Posix("Projects\\.cache\\project_list_client-1");
  const std::string copy = Posix("Projects\\.cache\\backup_project_list_client-1");
  const std::string old = FortyProjects("Old"), fresh = FortyProjects("New");
  auto projectsOf = [](const std::string& text) {
    std::map<std::string, std::string> projects;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = text.substr(start, end - start);
      projects[line.substr(0, line.find(':'))] = line.substr(line.find(':') + 1);
    }
    return projects;
  };
  for (const char* how : {"clean", "damaged", "first"}) {
    SCOPED_TRACE(how);
    const std::string how_(how);
    const tarvo::test::StepTrialSummary summary = tarvo::test::RunStepTrials(
        "*/Projects/.cache/*",
        [&] {
          fs::remove_all(Posix("Projects"));
          fs::create_directories(Posix("Projects\\.cache"));
          if (how_ == "first") return;
          std::ofstream(file, std::ios::binary) << (how_ == "damaged" ? old.substr(0, 100) : old);
          std::ofstream(copy, std::ios::binary) << old;
        },
        [&] {
          CProjectListFile list(*Config());
          list.Load();
          list.WriteLines(fresh);
        },
        [&](const tarvo::test::StepTrial&) {
          std::string owner;
          DetectMpfOwner("client-1", "C:\\Projects", ".cache", owner);
          const bool ours = owner == "client-1" || (how_ == "first" && owner == "<no-ID>");
          CProjectListFile list(*Config());
          const bool read = list.Load();
          const auto projects = list.Projects();
          const bool whole = projects == projectsOf(old) || projects == projectsOf(fresh) ||
                             (how_ == "first" && !read && owner == "<no-ID>");
          EXPECT_TRUE(ours) << owner;
          EXPECT_TRUE(whole) << projects.size() << " projects";
          return ours && whole;
        });
    EXPECT_EQ(summary.losses, 0) << summary.Text();
    EXPECT_GT(summary.trials, 10) << summary.Text();
    std::printf("project list (%s): %s\n", how, summary.Text().c_str());
  }
}

// Records each notification as a line.
class RecordingTransferClient : public CTransferMonitorClient {
 public:
  explicit RecordingTransferClient(const char* name, std::vector<std::string>& lines) : name(name), lines(lines) {}
  void OnUploadQueued(uint64_t id, int64_t, uint64_t) override { Add("queued", id); }
  void OnUploadStarted(uint64_t id, int64_t, uint64_t) override { Add("started", id); }
  void OnUploadFinished(uint64_t id, int64_t, uint64_t, int32_t error) override {
    Add("finished " + std::to_string(error), id);
  }
  void OnDownloadStarted(uint64_t id, int64_t, uint64_t) override { Add("download", id); }
  void OnDownloadFinished(uint64_t id, int64_t, uint64_t) override { Add("downloaded", id); }

 private:
  void Add(const std::string& what, uint64_t id) { lines.push_back(std::string(name) + " " + what + " " + std::to_string(id)); }
  const char* name;
  std::vector<std::string>& lines;
};

TEST(TransferMonitor, TellsEveryClientInTheOrderAddedUntilRemoved) {
  std::vector<std::string> lines;
  RecordingTransferClient a("a", lines);
  RecordingTransferClient b("b", lines);
  TransferMonitor monitor;
  monitor.NotifyUploadStarted(1, 10, 100);  // nobody to tell
  monitor.AddClient(&a);
  monitor.AddClient(&b);
  monitor.AddClient(&a);
  monitor.NotifyUploadRequested(2, 10, 100);
  monitor.RemoveClient(&a);
  monitor.NotifyUploadFinished(3, 10, 100, 13);
  monitor.NotifyDownloadStarted(4, 11, 5);
  monitor.NotifyDownloadFinished(5, 11, 5);
  EXPECT_EQ(lines, (std::vector<std::string>{"a queued 2", "b queued 2", "a queued 2", "b finished 13 3", "b download 4",
                                             "b downloaded 5"}));
}

}  // namespace
}  // namespace tarvo::sync
