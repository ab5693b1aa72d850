#include "app/EngineForServices.h"

#include "scoreboard/TarvoScoreboard.h"

CTarvoScoreboard* CTarvoEngineForServices::Scoreboard() { return g_ServiceScoreboard(); }
