// The update scheduler on a first sync's load: 100,000 commands due at once, scheduled and run to
// their end (each finishes at its first step), against a plain std::multimap schedule on due time that
// runs the same command objects in the same way, 50 per tick, in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

#include "command/Command.h"
#include "command/CommandContext.h"
#include "command/CachingErrorList.h"
#include "command/CommandEngine.h"
#include "command/UpdateScheduler.h"
#include "store/TransferMonitor.h"

namespace {

using namespace tarvo::sync;

constexpr int kCommands = 100000;

// Stands in for the real engine with the least a command run needs: the calls answer null, zero,
// false or nothing, which is enough because the commands here do no more than finish. Only the
// scheduler, the transfer monitor and the error list are real objects, owned by the engine and
// handed out by reference.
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
  bool IsScanning(const std::string&) override { return false; }
  bool GenerateInitXml(int64_t, std::string&, uint32_t&) override { return false; }
  bool IsProjectSubscribed(const std::string&) override { return false; }
  double ComputeDeleteDelay(const CSyncItem&) override { return 0; }
  void ProjectsChanged() override {}
  CAmbisyncCoreClient* CoreClient() const override { return nullptr; }
  // The commands here finish at their first step: they count no progress.
  CProgressManager& ProgressManager() override { std::abort(); }
  TransferMonitor& Transfers() override { return transfers; }
  CCachingErrorList& CachingErrors() override { return cachingErrors; }
  bool IsProjectOutOfQuota(const std::string&) override { return false; }
  std::string MasterProjectFolder() override { return {}; }
  tarvo::os::EStatusCode MoveToTrash(const std::string&, int64_t, int64_t) override { return tarvo::os::SUCCESS; }
  int32_t PlaceDownloadedFile(CSyncItem&, bool) override { return 3; }
  void RequeueFileResponse(int64_t, EFileResponseType, tarvo::os::EStatusCode, const ParameterMap&) override {}

  CUpdateScheduler scheduler;
  TransferMonitor transfers;
  // Takes a reference to the engine while that is still being constructed; as the last member
  // declared, it is built after the scheduler and the monitor and destroyed before them.
  CCachingErrorList cachingErrors{*this};
};

const char kBenchKind[] = "BenchCommand";

class CFinishingCommand : public CAgentCommand {
 public:
  using CAgentCommand::CAgentCommand;
  const char* Name() const override { return kBenchKind; }

 protected:
  // Finishing at once keeps the work per command near zero, so the timings show the cost of
  // scheduling; it is also what lets both benchmark loops drain.
  void Execute(CCommandContext&) override { Finish(); }
};

void BM_UpdateScheduler(benchmark::State& state) {
  for (auto _ : state) {
    // A new engine for each iteration, so its construction and destruction are timed along with
    // the scheduling.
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
    // A multimap because many commands can get the same due time; equal keys keep their order of
    // insertion.
    std::multimap<double, CCommand*> schedule;
    for (int i = 1; i <= kCommands; ++i) schedule.emplace(SyncNow(), new CFinishingCommand(i));
    while (!schedule.empty()) {
      // The clock is read once per batch, not per command: 100,000 due commands take 2,000 batches
      // of 50. A batch ends early when the earliest command is not yet due, and the outer loop
      // then reads the clock again.
      const double now = SyncNow();
      for (int round = 0; round < 50 && !schedule.empty() && schedule.begin()->first <= now; ++round) {
        CCommand* command = schedule.begin()->second;
        // Taken out before it runs, so that an unfinished command can go back in under a new due
        // time; the pointer is copied first because the erase ends the entry.
        schedule.erase(schedule.begin());
        CCommandContext context(engine, command->Key());
        command->Process(context);
        if (command->IsFinished()) {
          // The map holds plain pointers, so a finished command has to be freed here.
          delete command;
        } else {
          // Not reached by commands that finish at their first step; others would return at the
          // due time they have after the step.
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
