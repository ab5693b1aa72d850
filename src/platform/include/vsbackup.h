// Stands in for the Windows SDK's backup-requester header: includes the layer's shadow-copy facility.
#pragma once

#include "win_vss.h"
