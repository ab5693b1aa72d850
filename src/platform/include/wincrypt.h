// Stands in for the Windows SDK's cryptography header: only the data-protection API is offered.
#pragma once

#include "windows.h"
