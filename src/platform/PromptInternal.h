// The prompt the process installed, for the layer's facilities that ask the user.
#pragma once

#include "win_prompt.h"

namespace platform {

// The installed prompt, or null when none is.
IPrompt* CurrentPrompt();

}  // namespace platform
