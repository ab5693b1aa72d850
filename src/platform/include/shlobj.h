// Stands in for the Windows SDK's shlobj.h: includes the layer's shell-folder header.
#pragma once

#include "win_shellfolder.h"
