/* Inside the Windows layer only: the embedded JavaScript engine of the proxy scripts, Debian's duktape
 * built from its source with two additions to the packaged configuration: the engine asks
 * platform_duk_exec_timeout(heap user data) while it runs and throws a RangeError once that answers
 * non-zero, so a script that loops cannot hold the caller; and it asks platform_duk_native_check() in
 * its recursing C code (see below). Every user of the engine includes this
 * header rather than duktape.h, so all see the same configuration. */
#ifndef TARVO_PLATFORM_DUKTAPE_INTERNAL_H
#define TARVO_PLATFORM_DUKTAPE_INTERNAL_H

#include <duk_config.h>

#ifdef __cplusplus
extern "C" {
#endif
/* Non-zero once the run that owns the heap (udata) is past its time limit (or was cancelled). */
int platform_duk_exec_timeout(void* udata);
/* The same for the run on the calling thread; the engine asks it wherever its own C code recurses (the
 * regular expression matcher on every step of a backtrack, the compiler, JSON), which bytecode
 * interrupts never reach. */
int platform_duk_native_check(void);
#ifdef __cplusplus
}
#endif

#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) platform_duk_exec_timeout(udata)
#undef DUK_USE_NATIVE_STACK_CHECK
#define DUK_USE_NATIVE_STACK_CHECK() platform_duk_native_check()

#include <duktape.h>

#endif
