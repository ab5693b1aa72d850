#include "Core/Guarded.h"

#include <cstdio>
#include <string>

#include "Core/LogFile.h"

void LogGuardedFailure(const char* operation, const char* what) {
  // Logging must not throw in its turn: this runs inside a catch handler on a thread that goes on.
  try {
    std::string text = std::string(operation ? operation : "?") + ": " + (what ? what : "unknown exception");
    LogClient(L"GRD").Error(text);
  } catch (...) {
    // Out of memory while reporting: the log cannot take the line, standard error still may.
    std::fputs("GRD: a failure could not be logged\n", stderr);
  }
}
