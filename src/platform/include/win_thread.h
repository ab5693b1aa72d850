// Stands in for Windows threads, thread ids, Sleep, tick counts and the performance counter; pthreads and
// CLOCK_MONOTONIC underneath. Thread ids are the Linux task ids (32-bit). TARVO_TICK_OFFSET shifts the tick
// counts, so the 49.7-day wrap of GetTickCount can be tested.
#pragma once

#include <string>

#include "win_types.h"

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD CREATE_SUSPENDED = 0x00000004;

// Starts a thread; its handle is waitable and signals when the thread ends. CREATE_SUSPENDED is not
// supported (FALSE-like null with ERROR_INVALID_PARAMETER).
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId);
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(WINAPI* start)(void*), void* parameter,
                         unsigned flags, unsigned* threadId);
// STILL_ACTIVE until the thread has ended.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetThreadId(HANDLE thread);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// The full name is kept for the layer; the kernel gets 15 bytes of it: a longer name keeps its beginning
// and its closing number, and a character cut there is left out.
HRESULT SetThreadDescription(HANDLE thread, LPCWSTR description);

void Sleep(DWORD milliseconds);
// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// Counts at 10,000,000 per second.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

namespace platform::test {
// Replaces the tick offset (milliseconds added to both tick counts) until the next ReloadSettings.
void SetTickOffset(uint64_t offsetMs);
}  // namespace platform::test
