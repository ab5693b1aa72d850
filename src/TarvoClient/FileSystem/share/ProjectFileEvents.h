// The sync-engine host's first say on the share storage's file events: while the host runs it registers
// itself here, and the share storage offers it every change it hears of before treating the change as
// its own. A true answer means the host passed the event to the sync library: the event is consumed.
#pragma once

#include <string>

class IProjectFileEvents {
 public:
  virtual bool OnItemCreated(const std::wstring& path) = 0;
  virtual bool OnItemChanged(const std::wstring& path) = 0;
  virtual bool OnItemDeleted(const std::wstring& path) = 0;
  virtual bool OnItemRenamed(const std::wstring& oldPath, const std::wstring& newPath) = 0;

 protected:
  ~IProjectFileEvents() = default;
};

// Registers the receiver (borrowed until replaced; null: none) and returns the previous one.
IProjectFileEvents* SetProjectFileEvents(IProjectFileEvents* events);
IProjectFileEvents* ProjectFileEvents();
