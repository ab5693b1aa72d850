// The .NET runtime loader as the agent probes it: the three entry points, each answering success, so
// that .NET Framework counts as installed wherever the registry says so.
#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) int32_t GetCORVersion(wchar_t* buffer, uint32_t size, uint32_t* length) {
  const wchar_t version[] = L"v4.0.30319";
  const uint32_t needed = sizeof version / sizeof version[0];
  if (length) *length = needed;
  if (!buffer || size < needed) return -1;
  for (uint32_t i = 0; i < needed; ++i) buffer[i] = version[i];
  return 0;
}

__attribute__((visibility("default"))) int32_t CorBindToRuntime(const wchar_t*, const wchar_t*, const void*,
                                                                 const void*, void**) {
  return 0;
}

__attribute__((visibility("default"))) int32_t GetRequestedRuntimeInfo(const wchar_t*, const wchar_t*, const wchar_t*,
                                                                        uint32_t, uint32_t, wchar_t*, uint32_t,
                                                                        uint32_t*, wchar_t*, uint32_t, uint32_t*) {
  return 0;
}

}  // extern "C"
