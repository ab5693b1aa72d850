// Stands in for the MSVC C run time: wide-path stdio with text mode (LF written as CR LF), _get_errno with MSVC numbers.
#pragma once

#include "win_types.h"
