// Stands in for the Windows SDK's umbrella header: includes the layer's facility headers.
#pragma once

#include "win_types.h"
#include "win_error.h"
#include "win_handle.h"
#include "win_string.h"
#include "win_sync.h"
#include "win_thread.h"
#include "win_time.h"
#include "win_path.h"
#include "win_file.h"
#include "win_security.h"
#include "win_crt.h"
#include "win_debug.h"
#include "win_module.h"
#include "win_registry.h"
