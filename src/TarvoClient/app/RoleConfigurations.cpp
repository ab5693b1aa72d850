/*
 * Swaps the scoreboard pointer atomically, and whoever takes out the old value unsubscribes from
 * it.
 */
#include "app/RoleConfigurations.h"

#include "Core/Check.h"
#include "scoreboard/TarvoScoreboard.h"

CScoreboardLinkedConfiguration::~CScoreboardLinkedConfiguration() { DetachScoreboard(); }

void CScoreboardLinkedConfiguration::AttachScoreboard(CTarvoScoreboard* scoreboard) {
  CTarvoScoreboard* previous = m_pScoreboard.exchange(scoreboard);
  Check(previous == nullptr, "m_pScoreboard == NULL", __LINE__, "RoleConfigurations");
  if (previous) previous->Unsubscribe(this);
  if (scoreboard) scoreboard->Subscribe(this);
}

void CScoreboardLinkedConfiguration::DetachScoreboard() {
  // A second detach, such as the destructor's after an explicit one, finds null and does nothing.
  if (CTarvoScoreboard* scoreboard = m_pScoreboard.exchange(nullptr)) scoreboard->Unsubscribe(this);
}
