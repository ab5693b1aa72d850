// Step trials of a store: its writer runs in a child process under a step plan of the fault injection
// (platform::test::InjectStepFault, win_error.h) - killed before each of its write-type steps in turn,
// then with every step from each one on failing with ENOSPC (a full disk), then with each step alone
// failing with EIO - and after each trial the check looks at what the next start meets.
//
//   tarvo::test::StepTrialSummary summary = tarvo::test::RunStepTrials(
//       "*/registry.db*",
//       [&] { /* the state the writer starts from (in the test process) */ },
//       [&] { /* the write (in the child) */ },
//       [&](const tarvo::test::StepTrial& trial) { /* the next start: true when nothing is lost */ });
//   EXPECT_EQ(summary.losses, 0) << summary.Text();
//
// The writer's process is a fork of the test's: it starts with what the test process holds (close the
// store's files in prepare, as a new process would find them). It ends with _exit, so nothing of the
// test program runs down in it; what it writes to the standard streams is dropped. A step of the plan
// is a step taken on a path that matches the pattern.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "win_error.h"

namespace tarvo::test {

struct StepTrial {
  platform::test::StepFault fault = platform::test::StepFault::kKill;
  int step = 0;           // the step the fault met, from 1
  int error = 0;          // the errno of a failed step
  bool killed = false;    // the writer was killed (before the step)
  int stepsTaken = 0;     // the steps the writer took (counted up to its end, or up to the kill)

  std::string Name() const {
    switch (fault) {
      case platform::test::StepFault::kKill:
        return "kill before step " + std::to_string(step);
      case platform::test::StepFault::kFailFrom:
        return std::string(strerrorname_np(error)) + " from step " + std::to_string(step);
      case platform::test::StepFault::kFailOne:
        return std::string(strerrorname_np(error)) + " at step " + std::to_string(step);
    }
    return std::string();
  }
};

struct StepTrialSummary {
  int steps = 0;           // the writer's steps when nothing fails
  int trials = 0;          // trials in which the fault met a step
  int losses = 0;          // trials after which the check found something lost
  std::vector<std::string> lost;

  std::string Text() const {
    std::string text = std::to_string(trials) + " step trials (" + std::to_string(steps) +
                       " steps; kill, ENOSPC, EIO), " + std::to_string(losses) + " losses";
    for (size_t i = 0; i < lost.size() && i < 8; ++i) text += "; lost: " + lost[i];
    if (lost.size() > 8) text += "; ...";
    return text;
  }
};

// Runs the writer once under the fault in a child; the trial says whether the fault met a step.
inline StepTrial RunStepTrial(const std::string& pattern, platform::test::StepFault fault, int step, int error,
                              const std::function<void()>& writer) {
  StepTrial trial;
  trial.fault = fault;
  trial.step = step;
  trial.error = error;
  int report[2];
  if (pipe(report) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return trial;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    // What the writer says of its failures is for the check to find in the files, not for the test's log
    // (nor are the child's own expectations: it reports none).
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
    }
    platform::test::InjectStepFault(pattern, fault, step, error);
    writer();
    const int taken = platform::test::StepsCounted();
    platform::test::ClearFaults();
    (void)!write(report[1], &taken, sizeof taken);
    _exit(0);
  }
  close(report[1]);
  int taken = -1;
  const bool reported = read(report[0], &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken);
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  trial.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (!trial.killed && !(reported && WIFEXITED(status) && WEXITSTATUS(status) == 0))
    ADD_FAILURE() << trial.Name() << ": the writer ended with status " << status;
  // A killed writer met the step it was killed at.
  trial.stepsTaken = trial.killed ? step : taken;
  return trial;
}

// Every trial, each after prepare(): kill before each step, ENOSPC from each step on, EIO at each step.
// A run whose fault meets no step (the writer took fewer) ends that kind; its check runs too, as the
// run without a fault. maxSteps bounds a writer that would never end.
inline StepTrialSummary RunStepTrials(const std::string& pattern, const std::function<void()>& prepare,
                                      const std::function<void()>& writer,
                                      const std::function<bool(const StepTrial&)>& check, int maxSteps = 500) {
  StepTrialSummary summary;
  const struct {
    platform::test::StepFault fault;
    int error;
  } kinds[] = {{platform::test::StepFault::kKill, 0},
               {platform::test::StepFault::kFailFrom, ENOSPC},
               {platform::test::StepFault::kFailOne, EIO}};
  for (const auto& kind : kinds) {
    for (int step = 1; step <= maxSteps; ++step) {
      prepare();
      const StepTrial trial = RunStepTrial(pattern, kind.fault, step, kind.error, writer);
      const bool met = trial.killed || trial.stepsTaken >= step;
      if (!met) summary.steps = std::max(summary.steps, trial.stepsTaken);
      SCOPED_TRACE(met ? trial.Name() : "no fault");
      const bool kept = check(trial);
      if (!met) break;
      ++summary.trials;
      if (!kept) {
        ++summary.losses;
        summary.lost.push_back(trial.Name());
      }
      if (step == maxSteps) ADD_FAILURE() << "the writer took more than " << maxSteps << " steps";
    }
  }
  return summary;
}

}  // namespace tarvo::test
