// Stands in for Windows modules: LoadLibraryW dlopens ELF objects beside the executable; a few system DLLs are built in.
#pragma once

#include "win_types.h"
