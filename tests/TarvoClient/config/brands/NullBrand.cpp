// A brand plug-in that cannot serve: its entry point answers null.
#include "config/BrandInterface.h"

extern "C" __attribute__((visibility("default"))) IBrandInterface* GetBrand() { return nullptr; }
