// The update scheduler on a first sync's load: 100,000 commands due at once, scheduled and run to
// their end (each finishes at its first step), against a plain std::multimap schedule on due time that
// runs the same command objects in the same way, 50 per tick, in the same run.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "command/Command.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/UpdateScheduler.h"

namespace {

using namespace tarvo::sync;

constexpr int kCommands = 100000;

class CBenchEngine : public ICommandEngine {
 public:
  CSyncStore* Store() override { return nullptr; }
  CSyncDatabase* Database() override { return nullptr; }
  void NoteObsoleteItems() override {}
  CUpdateScheduler& Scheduler() override { return scheduler; }
  uint32_t OutstandingRequests() const override { return 0; }
  uint32_t SendRequest(uint32_t, const std::string&) override { return 0; }
  void ForgetRequest(uint32_t) override {}
  void RebuildProject(const std::string&, bool, const std::string&) override {}
  void CheckRecovery(int64_t) override {}
  void DropCachedDownloads(int64_t) override {}
  bool HasPendingDownload(int64_t) override { return false; }
  std::string DisplayName() override { return {}; }
  void ExpectLocalChange(int64_t, int64_t, int64_t) override {}
  void QueueRescan(const std::string&) override {}
  void NotifyConflict(const std::string&, const std::string&) override {}

  CUpdateScheduler scheduler;
};

const char kBenchKind[] = "BenchCommand";

class CFinishingCommand : public CAgentCommand {
 public:
  using CAgentCommand::CAgentCommand;
  const char* Name() const override { return kBenchKind; }

 protected:
  void Execute(CCommandContext&) override { Finish(); }
};

void BM_UpdateScheduler(benchmark::State& state) {
  for (auto _ : state) {
    CBenchEngine engine;
    engine.scheduler.Start(&engine);
    for (int i = 1; i <= kCommands; ++i) engine.scheduler.AddCommand(new CFinishingCommand(i));
    while (engine.scheduler.CommandCount() != 0) engine.scheduler.OnTimer();
    engine.scheduler.Stop();
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}
BENCHMARK(BM_UpdateScheduler)->Unit(benchmark::kMillisecond);

void BM_MultimapSchedule(benchmark::State& state) {
  CBenchEngine engine;
  for (auto _ : state) {
    std::multimap<double, CCommand*> schedule;
    for (int i = 1; i <= kCommands; ++i) schedule.emplace(SyncNow(), new CFinishingCommand(i));
    while (!schedule.empty()) {
      const double now = SyncNow();
      for (int round = 0; round < 50 && !schedule.empty() && schedule.begin()->first <= now; ++round) {
        CCommand* command = schedule.begin()->second;
        schedule.erase(schedule.begin());
        CCommandContext context(engine, command->Key());
        command->Process(context);
        if (command->IsFinished()) {
          delete command;
        } else {
          schedule.emplace(command->Due(), command);
        }
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}
BENCHMARK(BM_MultimapSchedule)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
