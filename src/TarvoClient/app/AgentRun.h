// The run of the agent's engines in their least form, for the commands that run the agent itself: the
// interactive agent (without its user interface) and the Windows service. CAgentRun takes the process
// through the hub's role decision, the process-wide engines, binding and start, and at the end through
// the process shutdown and the hub's stop.
//
//   CAgentRun run;
//   if (run.Start(false)) WaitForSingleObject(g_ShutdownEvent, INFINITE);   // SIGTERM, Ctrl+C, a stop
//   run.Stop();
#pragma once

#include <memory>

#include "app/ApplicationMutex.h"

class CSystemServices;

class CAgentRun {
 public:
  CAgentRun();
  // Runs Stop.
  ~CAgentRun();
  CAgentRun(const CAgentRun&) = delete;
  CAgentRun& operator=(const CAgentRun&) = delete;

  // Decides the role (service mode: the service role; else the interactive one), moves the log to the
  // role's file, adds the request queue and the maintenance thread, binds and starts the engines. An
  // interactive agent returns only once its service has accepted it, or once the process shuts down.
  // False, with nothing started, when another agent holds the role's mutex.
  bool Start(bool serviceMode);
  // Signals the process shutdown and stops the hub; a second call does nothing.
  void Stop();

 private:
  CApplicationMutex m_mutexes;
  std::unique_ptr<CSystemServices> m_hub;
};

// The interactive agent until the process is asked to end (a console event or SIGTERM); true. Prints
// that another agent runs, and returns true, when one holds the client mutex.
bool RunInteractiveAgent();
// The service command: the service control dispatcher with the agent's one service, until the service
// has stopped; false, with the last error set, when the dispatcher could not start (a run from a
// command line instead of by the service manager).
bool RunServiceDispatcher();
