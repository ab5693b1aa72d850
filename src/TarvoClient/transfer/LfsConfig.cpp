#include "transfer/LfsConfig.h"

#include <cstdarg>
#include <cstdio>

#include "Core/LogFile.h"
#include "Core/StringUtil.h"

void lfsConfig::SetMode(int value) {
  if (value < 1 || value > 3) throw lfs::ClfsConfigExceptionOutOfRange();
  mode = static_cast<uint8_t>(value);
}

namespace lfs {

void logPrintf(const char* format, ...) {
  // Progress lines come once per few thousand blocks; the pre-check keeps them free when not logged.
  if (!LogLevelEnabled(3)) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  LogClient(L"LFX").Info(std::string(text));
}

}  // namespace lfs
