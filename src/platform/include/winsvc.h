// Stands in for the SDK header of the service control manager: the layer's service facility.
#pragma once

#include "windows.h"
