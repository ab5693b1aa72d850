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
// records what is posted for the other engine.
class ServiceBoard {
 public:
  ServiceBoard() {
    board.SetRemoteScoreboard(&peer);
    board.Subscribe(&recorder);
    board.Start();
    SetServiceScoreboard(&board);
  }
  ~ServiceBoard() {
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
};

}  // namespace tarvo::test
