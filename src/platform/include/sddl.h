// Stands in for the SDK's sddl.h: the string form of security descriptors (win_security.h).
#pragma once

#include "win_security.h"
