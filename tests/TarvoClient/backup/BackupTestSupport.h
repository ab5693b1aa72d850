// What the backup tests share: the sandboxed client settings and agent configuration, a Net-level log
// read back by its texts, folders made under the sandbox's C:, and a running service scoreboard whose
// peer records what the configuration publishes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../config/ServiceConfigurationTestSupport.h"
#include "../scoreboard/ScoreboardTestSupport.h"
#include "Core/engine/EngineForServices.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"

namespace tarvo::test {

class BackupTest : public ServiceConfigurationTest {
 protected:
  void SetUp() override {
    ServiceConfigurationTest::SetUp();
    Sink().SetLevel(6);
  }
  // Makes the folder (and its parents) under C:.
  void MakeFolder(const std::string& relative) { std::filesystem::create_directories(Posix(relative)); }
  // A file of the given size under C:.
  void MakeFile(const std::string& relative, uintmax_t size) {
    std::filesystem::create_directories(std::filesystem::path(Posix(relative)).parent_path());
    std::ofstream(Posix(relative)) << "";
    std::filesystem::resize_file(Posix(relative), size);
  }
  // Whether a log line's text (after time, level, thread and channel) is exactly this one.
  bool LoggedText(const std::string& text) const {
    auto texts = LogTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};

// A started scoreboard registered as the service engine's, with a subscriber to wait on and a peer that
// records what is posted for the other engine. The sub-engines reach it as they reach a service
// engine's; what else they reach goes to the way a service engine installed, if any.
class ServiceBoard {
 public:
  ServiceBoard() {
    board.SetRemoteScoreboard(&peer);
    board.Subscribe(&recorder);
    board.Start();
    SetServiceScoreboard(&board);
    reach.previous = SetSubEngineReach(&reach);
  }
  ~ServiceBoard() {
    SetSubEngineReach(reach.previous);
    SetServiceScoreboard(nullptr);
    board.Unsubscribe(&recorder);
    board.Stop();
  }
  // Waits until what was queued before has been applied and delivered.
  bool Sync() { return recorder.Sync(board); }
  // The parameters of the notifications of that name posted so far, in order.
  std::vector<CScoreboardParameterList> Posted(const std::wstring& name) {
    EXPECT_TRUE(Sync());
    std::vector<CScoreboardParameterList> found;
    for (const auto& envelope : recorder.Notifications()) {
      if (envelope.GetName() != name) continue;
      CScoreboardParameterList list;
      envelope.GetObject(list);
      found.push_back(list);
    }
    return found;
  }

  CTarvoScoreboard board{"server"};
  ScoreRecorder recorder;
  PeerRecorder peer;

 private:
  struct BoardReach : ISubEngineReach {
    CTarvoScoreboard* Scoreboard() override { return g_ServiceScoreboard(); }
    CNamedPipeMessageLog* GetMessageLog(CServiceEngineBase* owner) override {
      return previous ? previous->GetMessageLog(owner) : nullptr;
    }
    IServerDebugHandlers* AsDebugEngine(ITarvoEngine* engine) override {
      return previous ? previous->AsDebugEngine(engine) : nullptr;
    }
    ISubEngineReach* previous = nullptr;
  };
  BoardReach reach;
};

}  // namespace tarvo::test
