// The sections of the service state document. A component of the service role that contributes one
// implements IServerDebugSupport and registers it, under its name, with the service engine's debug
// engine when it starts (CTarvoEngineForServices::GetDebugEngine), and removes it when it stops; the
// debug engine writes every registered section into each document it makes and owns none of them.
//
//   if (IServerDebugHandlers* debug = GetDebugEngine()) debug->AddDebugHandler(L"CProjectSyncService", this);
//   ...
//   if (IServerDebugHandlers* debug = GetDebugEngine()) debug->RemoveDebugHandler(this);
#pragma once

#include <string>

class CXmlWriter;

class IServerDebugSupport {
 public:
  virtual ~IServerDebugSupport() = default;
  // Writes the component's elements at the writer's position; name is the name it registered under.
  virtual void WriteDebugXml(const std::wstring& name, CXmlWriter& writer) = 0;
};

// Where the sections are registered: the debug engine.
class IServerDebugHandlers {
 public:
  // A later handler under the same name replaces the earlier one.
  virtual void AddDebugHandler(const std::wstring& name, IServerDebugSupport* handler) = 0;
  // Removes every entry of the handler, whatever its name; once it returns, the handler is not called
  // any more (a document being written is waited for).
  virtual void RemoveDebugHandler(IServerDebugSupport* handler) = 0;

 protected:
  ~IServerDebugHandlers() = default;
};
