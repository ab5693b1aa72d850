// The base of every engine: a long-lived component that the engine container starts in the order the
// engines were added and shuts down in reverse order, and that gets the system services' maintenance
// tick. An engine has a name, an owner (the top-level engine it belongs to, or null) and the container
// it was added to.
#pragma once

#include <string>

class CEngineContainer;

class ITarvoEngine {
 public:
  virtual ~ITarvoEngine() = default;
  virtual void SetContainer(CEngineContainer* container) = 0;
  // Starts the engine's work; false when it could not start.
  virtual bool Start() = 0;
  virtual void OnShutdown() = 0;
  virtual void OnPeerConnected(bool connected) = 0;
  virtual void OnBroadcast(bool flag) = 0;
  virtual void OnMaintenanceTimer() = 0;
  virtual const std::wstring& GetName() = 0;
};

class CTarvoEngine : public ITarvoEngine {
 public:
  // Stores the owner (borrowed, may be null) and the name; no container yet.
  CTarvoEngine(ITarvoEngine* owner, const std::wstring& name);
  ~CTarvoEngine() override;

  void SetContainer(CEngineContainer* container) override;
  const std::wstring& GetName() override;

  ITarvoEngine* GetOwner() const { return m_pOwner; }
  CEngineContainer* GetContainer() const { return m_pContainer; }

 private:
  ITarvoEngine* m_pOwner;
  CEngineContainer* m_pContainer = nullptr;
  std::wstring m_name;
};
