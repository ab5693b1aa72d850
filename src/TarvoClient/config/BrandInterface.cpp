// The interface's default bodies. Defining them here puts the interface table into the executable, which
// exports it to plug-ins built against BrandInterface.h.
#include "config/BrandInterface.h"

void IBrandInterface::DefaultConfigure(IBrandDefaultConfiguration*) {}

void IBrandInterface::SetLocale(const std::wstring&) {}
