// Proves that the host's watch of the master project folder works: at start and every 30 minutes a
// marker file ".__$$watch$$__" (holding the time) is written into the folder, and the engine's scan
// processing reports it when the watcher's event for it arrives (Finish(true)). When a detection has
// lasted 15 minutes and the marker is still there, it succeeds when any watcher event at all reached the
// engine meanwhile (the engine counts them, CountEvent) and fails otherwise; a marker removed by someone
// else is written again and the wait goes on. The client hears the outcome; the marker is deleted.
//
//   detector.Start(&engine, projectFolder);   // detection now, then every 1800 s
//   detector.CountEvent();                    // every watcher event while running
//   detector.Finish(true);                    // the marker's event
//   detector.Shutdown();                      // at the engine's stop
//
// Engine thread only: both timers fire there.
#pragma once

#include <cstdint>
#include <string>

#include "windows/Timers.h"

namespace tarvo::sync {

class CWatcherDetectorClient {
 public:
  virtual void OnWatcherDetected(bool success) = 0;

 protected:
  ~CWatcherDetectorClient() = default;
};

class CWatcherDetector {
 public:
  static constexpr double kDetectionPeriod = 1800;
  static constexpr double kTimeout = 900;
  // The marker file's name.
  static const char* const kMarkerName;

  CWatcherDetector() = default;
  ~CWatcherDetector();
  CWatcherDetector(const CWatcherDetector&) = delete;
  CWatcherDetector& operator=(const CWatcherDetector&) = delete;

  // Keeps the client and folder and arms the detection; a detector already running logs "Double start
  // of WatcherDetector", keeps its schedule and gives false.
  bool Start(CWatcherDetectorClient* client, const std::string& folder);
  // Cancels the detection schedule and forgets the folder and client.
  void Stop();
  // Ends a running detection: the timeout is cancelled and the marker deleted.
  void EndDetection();
  void Shutdown();
  // The outcome of the running detection goes to the client (when there is one); the detection ends.
  void Finish(bool success);
  void CountEvent() { ++m_EventCount; }
  // The marker file's name itself, or a path ending with "\" and the name.
  static bool IsMarkerPath(const std::string& path);

  // The timers' keys in the engine's timer table.
  CTarget& TimeoutTimer() { return m_TimeoutTimer; }
  CTarget& DetectionTimer() { return m_DetectionTimer; }
  const std::string& MarkerPath() const { return m_MarkerPath; }

 private:
  void StartDetection(CTarget&);
  void OnTimeout(CTarget&);
  void WriteMarkerFile();

  CWatcherDetectorClient* m_Client = nullptr;
  CTarget m_TimeoutTimer{this, &CWatcherDetector::OnTimeout};
  CTarget m_DetectionTimer{this, &CWatcherDetector::StartDetection};
  std::string m_Folder;
  std::string m_MarkerPath;
  int32_t m_EventCount = 0;
};

}  // namespace tarvo::sync
