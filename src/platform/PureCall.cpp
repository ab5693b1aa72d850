// The C run time's pure-virtual-call handler: the C++ run time calls __cxa_pure_virtual when a pure
// virtual function is called (through an object under construction or destruction); this definition in
// the program replaces the library's, runs the handler that _set_purecall_handler installed and then
// aborts, as the MSVC run time does after its handler returns.
#include <atomic>
#include <cstdlib>

#include "win_crt.h"

namespace {

std::atomic<_purecall_handler> g_pureCallHandler{nullptr};

}  // namespace

_purecall_handler _set_purecall_handler(_purecall_handler handler) { return g_pureCallHandler.exchange(handler); }

_purecall_handler _get_purecall_handler() { return g_pureCallHandler.load(); }

extern "C" void __cxa_pure_virtual() {
  if (_purecall_handler handler = g_pureCallHandler.load()) handler();
  std::abort();
}
