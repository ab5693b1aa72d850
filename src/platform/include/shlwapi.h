// Stands in for the shell's light-weight path helpers (PathFileExistsW, PathAppendW, PathMatchSpecW).
#pragma once

#include "win_types.h"
