// CScoreboardBackupConfigReport ("$backupConfiguration") carries a backup configuration to the peer
// engine: below the envelope's "object" element it is the configuration's "configuration" element, as
// in "TarvoBackup.cfg.xml". It works on the configuration it is made over (borrowed), whose lock the
// caller holds while the report is written or read.
#pragma once

#include "scoreboard/ScoreboardNotification.h"

class CTarvoBackupConfiguration;

class CScoreboardBackupConfigReport : public CStreamableScoreboardNotification {
 public:
  // Its name and its type.
  static const wchar_t* const kName;

  explicit CScoreboardBackupConfigReport(CTarvoBackupConfiguration& configuration) : m_configuration(configuration) {}

  std::wstring GetTypeName() const override { return kName; }
  std::wstring GetName() const override { return kName; }
  void WriteXml(CXmlWriter& writer) override;
  // The configuration reads the report; always true.
  bool ReadXml(const XMLElement& object) override;

 private:
  CTarvoBackupConfiguration& m_configuration;
};
