/* The JavaScript engine's source, compiled here with the configuration of DuktapeInternal.h. The engine's
 * own build mark comes first: the packaged configuration picks the system's date and time functions
 * only while the engine itself is compiled. */
#define DUK_COMPILING_DUKTAPE
#include "DuktapeInternal.h"
#include "duktape.c"
