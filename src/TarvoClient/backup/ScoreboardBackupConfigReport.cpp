/*
 * Passes both XML directions of a scoreboard entry to the configuration it holds; reading returns
 * true whatever the element contains.
 */
#include "backup/ScoreboardBackupConfigReport.h"

#include "backup/TarvoBackupConfiguration.h"

const wchar_t* const CScoreboardBackupConfigReport::kName = L"$backupConfiguration";

void CScoreboardBackupConfigReport::WriteXml(CXmlWriter& writer) { m_configuration.WriteXml(writer); }

bool CScoreboardBackupConfigReport::ReadXml(const XMLElement& object) {
  m_configuration.ReadReport(object);
  return true;
}
