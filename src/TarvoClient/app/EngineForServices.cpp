#include "app/EngineForServices.h"

#include "config/ScoreboardServices.h"

CTarvoScoreboard* CTarvoEngineForServices::Scoreboard() { return g_ServiceScoreboard(); }
