// IServerCtrlModule: what the session controller asks of each of its modules (the connection handler,
// the storage module) when it ends a connection or looks after their timers.
#pragma once

class IServerCtrlModule {
 public:
  virtual ~IServerCtrlModule() = default;
  // Slot 0: back to the state of no connection.
  virtual void Reset() = 0;
  // Slot 1: the controller's call on its modules as time passes; nothing by default.
  virtual void OnTimeElapsed() {}
};
