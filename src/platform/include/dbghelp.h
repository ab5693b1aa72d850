// Stands in for the unhandled-exception filter and the crash-dump API. Fault signals (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT, and std::terminate through SIGABRT) reach the filter as Windows exception codes;
// MiniDumpWriteDump (built into "dbghelp.dll") writes a text crash report: program, version, pid, time,
// code, addresses, registers, the faulting thread's backtrace and the thread ids, never memory contents.
// After the filter the signal is raised again with its default action, so the parent sees the fault.
// A filter that has not returned after a time limit (30 s) ends the process by SIGALRM instead.
#pragma once

#include "win_types.h"

constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
constexpr DWORD STATUS_STACK_BUFFER_OVERRUN = 0xC0000409;
constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;  // the faulting instruction
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];  // [1]: the faulting data address
};

// The x86-64 general registers of the faulting thread.
struct CONTEXT {
  DWORD64 Rip, Rsp, Rbp, Rax, Rbx, Rcx, Rdx, Rsi, Rdi;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD EFlags;
};

struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  CONTEXT* ContextRecord;
};
typedef EXCEPTION_POINTERS* PEXCEPTION_POINTERS;

typedef LONG(WINAPI* PTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS* exceptionInfo);
typedef PTOP_LEVEL_EXCEPTION_FILTER LPTOP_LEVEL_EXCEPTION_FILTER;

// Installs the filter (and the fault signal handlers on first use); returns the previous filter.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

enum MINIDUMP_TYPE : DWORD {
  MiniDumpNormal = 0x00000000,
  MiniDumpWithFullMemory = 0x00000002,
  MiniDumpWithHandleData = 0x00000004,
  MiniDumpWithUnloadedModules = 0x00000020,
  MiniDumpWithFullMemoryInfo = 0x00000800,
  MiniDumpWithThreadInfo = 0x00001000,
};

struct MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  EXCEPTION_POINTERS* ExceptionPointers;
  BOOL ClientPointers;
};
typedef MINIDUMP_EXCEPTION_INFORMATION* PMINIDUMP_EXCEPTION_INFORMATION;

typedef BOOL(WINAPI* MINIDUMPWRITEDUMP)(HANDLE process, DWORD processId, HANDLE file, MINIDUMP_TYPE dumpType,
                                        PMINIDUMP_EXCEPTION_INFORMATION exceptionParam, void* userStreamParam,
                                        void* callbackParam);

namespace platform {
// The program version the crash report names ("4.3.0.55"). Windows reads it from the program's version
// resource, which the modules here do not carry, so the program tells the layer once at start.
void SetCrashReportVersion(const char* version);
namespace test {
// How many seconds the exception filter may take on a fault before the process ends by SIGALRM
// (default 30): a filter that cannot finish never leaves a crashed process hanging.
void SetCrashReportTimeLimit(unsigned seconds);
}  // namespace test
}  // namespace platform
