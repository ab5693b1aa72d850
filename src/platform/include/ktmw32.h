// Stands in for the SDK header of the transaction functions: the layer's transactions.
#pragma once

#include "windows.h"
#include "win_transaction.h"
