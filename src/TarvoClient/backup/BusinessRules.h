// The three rules of the business-rule engine (BusinessLogic.h). Each is called only under the
// engine's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/BusinessLogic.h"

// Backup held back on the current connection ("enum.effective_backup.setting" not 0) for more than
// 48 hours shows "ui.dialog.bizlogic.backup.msg", again every 48 hours while it lasts. Evaluated when
// the agent comes online and every 300 seconds while it is online.
class CBackupTrackRule : public CBusinessRule {
 public:
  explicit CBackupTrackRule(CBusinessLogic* owner);
  void OnOnlineChanged(bool offline) override;
  void ReadXml(const XMLElement& element) override;
  void WriteXml(CXmlWriter& writer) override;
  void OnTimer() override;
  const wchar_t* GetName() const override { return L"backupTrack"; }

 private:
  void Evaluate();

  int64_t m_Timer = 0;       // when the held-back period began (seconds since 1970), 0 = none
  int64_t m_checkStart = 0;  // the 300-second check timer's start
};

// Included backup folders that do not exist are reported once when the agent comes online; the missing
// list lives in the rules file, so a folder that stays missing is not reported again after a restart.
class CDriveAttachedRule : public CBusinessRule {
 public:
  explicit CDriveAttachedRule(CBusinessLogic* owner) : CBusinessRule(owner) {}
  void OnOnlineChanged(bool offline) override;
  void ReadXml(const XMLElement& element) override;
  void WriteXml(CXmlWriter& writer) override;
  void OnTimer() override {}
  const wchar_t* GetName() const override { return L"driveTracker"; }

 private:
  std::vector<std::wstring> m_missing;
};

// Offline for more than an hour sets the modeless warning "offline_warning"; online clears it.
class CAgentOnlineRule : public CBusinessRule {
 public:
  explicit CAgentOnlineRule(CBusinessLogic* owner);
  void OnOnlineChanged(bool offline) override;
  void ReadXml(const XMLElement&) override {}
  void WriteXml(CXmlWriter&) override {}
  void OnTimer() override;
  const wchar_t* GetName() const override { return L"onlineTracker"; }

 private:
  int m_online = 0;
  int64_t m_offlineSince;
  bool m_warned = false;
};
