// The fixture of the scoreboard tests: a sandbox with a log that can be read back and the process's
// client settings (the data folder that saved texts go to, developer mode).
#pragma once

#include "../config/SettingsTestSupport.h"
#include "ScoreboardTestSupport.h"

namespace tarvo::test {

using ScoreboardTest = SettingsTest;

}  // namespace tarvo::test
