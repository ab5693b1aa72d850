// Stands in for the Windows SDK's cryptography header: the data-protection API and the CryptoAPI hashes.
#pragma once

#include "windows.h"
#include "win_cryptohash.h"
