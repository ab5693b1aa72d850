// Stands in for the SDK header of the registry functions: the layer's registry facility.
#pragma once

#include "windows.h"
