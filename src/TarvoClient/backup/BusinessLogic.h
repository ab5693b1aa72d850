// The business rules: an engine of the service role that watches a few conditions over long periods and
// warns the user through the service scoreboard. Three rules, made, run and saved in this order:
//
//   "backupTrack"    backup held back on the current connection for more than 48 hours: a message box,
//                    repeated every 48 hours while it lasts;
//   "driveTracker"   included backup folders that no longer exist: one message box per newly missing
//                    folder (the missing list is kept across restarts);
//   "onlineTracker"  offline for more than an hour: the modeless warning "offline_warning", cleared once
//                    the agent is online again.
//
// The rules run on the maintenance tick; online and offline transitions seen on the scoreboard reach
// them at the next tick. Their state is kept in "bizLogic.xml" in the configuration folder, written at
// the tick after a rule asked for it and at shutdown. Everything but OnScoreChanged (which only sets
// events) runs under the engine's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "Core/engine/TarvoEngine.h"
#include "scoreboard/Scoreboard.h"

class CBusinessLogic;
class CTarvoScoreboard;
class CXmlWriter;
class XMLElement;

class CBusinessRule {
 public:
  explicit CBusinessRule(CBusinessLogic* owner) : m_pOwner(owner) {}
  virtual ~CBusinessRule() = default;
  // False when the agent has come online, true when it has gone offline.
  virtual void OnOnlineChanged(bool offline) = 0;
  // The rule's state from its element of the rules file (an empty element when the file has none).
  virtual void ReadXml(const XMLElement& element) = 0;
  // The rule's state inside its element.
  virtual void WriteXml(CXmlWriter& writer) = 0;
  // Every maintenance tick.
  virtual void OnTimer() = 0;
  // The rule's element name.
  virtual const wchar_t* GetName() const = 0;
  // Asks the owner to save the rules file at its next tick.
  void RequestSave();

 protected:
  CBusinessLogic* m_pOwner;  // borrowed: the owner deletes its rules
};

class CBusinessLogic : public CTarvoEngine, public IScoreboardNotificationHandler, public CSLockable {
 public:
  // Seconds since 1970.
  using Clock = std::function<int64_t()>;

  // owner: the service engine (borrowed).
  explicit CBusinessLogic(CServiceEngineBase* owner);
  ~CBusinessLogic() override;

  // Makes the rules, loads the rules file and subscribes to the service scoreboard.
  void Start() override;
  // Unsubscribes, saves the rules file and deletes the rules.
  void OnShutdown() override;
  // Runs the rules, saves when asked and hands them the last online transition; nothing during setup.
  void OnMaintenanceTimer() override;

  // Only "enum.online.status" matters: 3 came online, 0 went offline.
  void OnScoreChanged(const CScoreboardScore& score) override;
  void OnScoreboardNotification(const CScoreboardNotification&) override {}

  void RequestSave() { m_saveRequested.Set(); }
  // Writes "bizLogic.xml"; a failure of the file ends the save quietly (the previous file stays).
  void SaveRules();
  // The clock of the rules (seconds since 1970); tests replace it before Start.
  int64_t Now() const { return m_clock(); }
  void SetClock(Clock clock) { m_clock = std::move(clock); }
  // The rules file: the configuration folder + "\bizLogic.xml"; empty without client settings.
  static std::wstring GetRulesPath();

 private:
  void LoadRules();

  std::vector<std::unique_ptr<CBusinessRule>> m_rules;  // under the lock
  EventObject m_saveRequested{true};
  EventObject m_cameOnline{true};
  EventObject m_wentOffline{true};
  CTarvoScoreboard* m_pScoreboard = nullptr;  // the scoreboard subscribed to at Start
  Clock m_clock;
};
