// Stands in for the Windows SDK's shellapi.h: includes the layer's shell-execution header.
#pragma once

#include "win_shell.h"
