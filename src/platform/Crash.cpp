/*
 * Turns fatal signals into Windows-style exceptions and writes a text crash report. Setting a
 * filter installs the signal handlers once; a fault then fills an exception record and a context,
 * hands them to the filter under a time limit, and lets the signal's default action end the
 * process. The filter can reach the report writer through the MiniDumpWriteDump entry registered
 * for dbghelp.dll. std::terminate joins the same path through abort. The handler asks for an
 * alternate stack, which belongs to a single thread, so each thread needs its own to report a
 * stack overflow.
 */
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <exception>
#include <execinfo.h>
#include <string>
#include <ucontext.h>
#include <unistd.h>

#include "CrashInternal.h"
#include "ModulesInternal.h"
#include "StringsInternal.h"
#include "dbghelp.h"
#include "win_error.h"
#include "win_file.h"
#include "win_module.h"
#include "win_string.h"
#include "win_thread.h"

namespace platform {
namespace {

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
std::atomic<bool> g_handlersInstalled{false};
char g_version[64] = "";
std::atomic<unsigned> g_reportSeconds{30};  // how long the filter may take before the process ends
const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAltStackSize = 64 * 1024;

DWORD ExceptionCodeOf(int sig, const siginfo_t* info) {
  switch (sig) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    // FPE_FLTDIV alone gives the floating-point code; every other cause, FPE_INTDIV among them,
    // gives the integer one.
    case SIGFPE: return (info && (info->si_code == FPE_FLTDIV)) ? EXCEPTION_FLT_DIVIDE_BY_ZERO
                                                                 : EXCEPTION_INT_DIVIDE_BY_ZERO;
    default: return STATUS_STACK_BUFFER_OVERRUN;  // abort and std::terminate
  }
}

void FillContext(CONTEXT& ctx, const void* ucontextPtr) {
  // Zeroed first: without a ucontext, or on a processor other than x86-64, the registers stay 0,
  // and so does the exception address taken from Rip.
  std::memset(&ctx, 0, sizeof ctx);
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(ucontextPtr);
  if (!uc) return;
  const greg_t* r = uc->uc_mcontext.gregs;
  ctx.Rip = r[REG_RIP]; ctx.Rsp = r[REG_RSP]; ctx.Rbp = r[REG_RBP];
  ctx.Rax = r[REG_RAX]; ctx.Rbx = r[REG_RBX]; ctx.Rcx = r[REG_RCX]; ctx.Rdx = r[REG_RDX];
  ctx.Rsi = r[REG_RSI]; ctx.Rdi = r[REG_RDI];
  ctx.R8 = r[REG_R8]; ctx.R9 = r[REG_R9]; ctx.R10 = r[REG_R10]; ctx.R11 = r[REG_R11];
  ctx.R12 = r[REG_R12]; ctx.R13 = r[REG_R13]; ctx.R14 = r[REG_R14]; ctx.R15 = r[REG_R15];
  ctx.EFlags = static_cast<DWORD>(r[REG_EFL]);
#else
  (void)ucontextPtr;
#endif
}

void OnFaultSignal(int sig, siginfo_t* info, void* ucontextPtr) {
  static std::atomic<bool> inHandler{false};
  if (inHandler.exchange(true)) _exit(128 + sig);  // a fault while reporting one

  EXCEPTION_RECORD record;
  std::memset(&record, 0, sizeof record);
  CONTEXT context;
  FillContext(context, ucontextPtr);
  record.ExceptionCode = ExceptionCodeOf(sig, info);
  record.ExceptionAddress = reinterpret_cast<PVOID>(static_cast<uintptr_t>(context.Rip));
  if (info && (sig == SIGSEGV || sig == SIGBUS)) {
    // As on Windows, the address that was accessed is the second parameter. Report prints it only
    // when the count is at least 2.
    record.NumberParameters = 2;
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
  }
  EXCEPTION_POINTERS pointers{&record, &context};
  if (auto filter = g_filter.load()) {
    // The filter writes the report with the program's ordinary calls, as an unhandled-exception filter
    // does; if the fault struck while a lock those calls need was held (the allocator's, the log's), it
    // never returns. The alarm's default action then ends the process rather than leaving it hung.
    struct sigaction alarmDefault;
    std::memset(&alarmDefault, 0, sizeof alarmDefault);
    alarmDefault.sa_handler = SIG_DFL;
    sigemptyset(&alarmDefault.sa_mask);
    sigaction(SIGALRM, &alarmDefault, nullptr);
    // A limit of 0 sets no alarm, so the filter may then take as long as it needs.
    alarm(g_reportSeconds.load());
    filter(&pointers);
    alarm(0);
  }

  // The default action ends the process with the signal, so the parent sees the fault.
  signal(sig, SIG_DFL);
  // SA_NODEFER leaves the signal unblocked here, so raise acts at once. A blocked signal would
  // stay pending, and the _exit below would end the process with an ordinary exit code instead.
  raise(sig);
  _exit(128 + sig);
}

[[noreturn]] void OnTerminate() {
  std::abort();  // reaches the SIGABRT handler and so the filter
}

void InstallHandlers() {
  if (g_handlersInstalled.exchange(true)) return;
  InstallAlternateSignalStack();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = OnFaultSignal;
  // SA_ONSTACK runs the handler on the alternate stack, which still has room after a stack
  // overflow. SA_RESETHAND restores the default action on delivery, so the same signal striking
  // again ends the process directly.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFaultSignals) sigaction(sig, &sa, nullptr);
  std::set_terminate(OnTerminate);
}

std::string Hex(uint64_t v) {
  char buf[32];
  // Padded to 16 digits: 42 gives 0x000000000000002a, 18 characters and the terminator.
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string Report(DWORD dumpType, const MINIDUMP_EXCEPTION_INFORMATION* info) {
  std::string out = "Crash report\n";
  wchar_t program[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, program, MAX_PATH);
  out += "program: " + WideToUtf8(program, n) + "\n";
  out += std::string("version: ") + g_version + "\n";
  out += "pid: " + std::to_string(getpid()) + "\n";
  out += "time: " + std::to_string(static_cast<long long>(std::time(nullptr))) + "\n";
  out += "type: " + Hex(dumpType) + "\n";
  if (info && info->ExceptionPointers && info->ExceptionPointers->ExceptionRecord) {
    const EXCEPTION_RECORD* r = info->ExceptionPointers->ExceptionRecord;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", r->ExceptionCode);
    out += std::string("code: ") + code + "\n";
    out += "address: " + Hex(reinterpret_cast<uintptr_t>(r->ExceptionAddress)) + "\n";
    if (r->NumberParameters >= 2) out += "fault address: " + Hex(r->ExceptionInformation[1]) + "\n";
    out += "thread: " + std::to_string(info->ThreadId) + "\n";
    if (const CONTEXT* c = info->ExceptionPointers->ContextRecord) {
      const std::pair<const char*, DWORD64> regs[] = {
          {"rip", c->Rip}, {"rsp", c->Rsp}, {"rbp", c->Rbp}, {"rax", c->Rax}, {"rbx", c->Rbx},
          {"rcx", c->Rcx}, {"rdx", c->Rdx}, {"rsi", c->Rsi}, {"rdi", c->Rdi}, {"r8", c->R8},
          {"r9", c->R9},   {"r10", c->R10}, {"r11", c->R11}, {"r12", c->R12}, {"r13", c->R13},
          {"r14", c->R14}, {"r15", c->R15}};
      out += "registers:";
      for (const auto& [name, value] : regs) out += std::string(" ") + name + "=" + Hex(value);
      out += "\n";
    }
  }
  out += "backtrace:\n";
  void* frames[64];
  int count = backtrace(frames, 64);
  // The result is a single block, so one free releases all the strings. It is null on failure, and
  // the raw addresses are printed then.
  char** symbols = backtrace_symbols(frames, count);
  for (int i = 0; i < count; ++i)
    out += "  #" + std::to_string(i) + " " + (symbols ? symbols[i] : Hex(reinterpret_cast<uintptr_t>(frames[i]))) + "\n";
  std::free(symbols);
  out += "threads:";
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') out += std::string(" ") + e->d_name;
    closedir(dir);
  }
  out += "\n";
  return out;
}

// The process handle and id are ignored: the report describes the process that makes the call.
BOOL WINAPI WriteCrashReport(HANDLE, DWORD, HANDLE file, MINIDUMP_TYPE dumpType,
                             PMINIDUMP_EXCEPTION_INFORMATION exceptionParam, void*, void*) {
  std::string text = Report(dumpType, exceptionParam);
  DWORD written = 0;
  return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The constructor of the global object below registers the report writer during static
// initialization, so no other code has to call it.
struct RegisterDbgHelp {
  RegisterDbgHelp() {
    RegisterBuiltinProc("dbghelp.dll", "MiniDumpWriteDump", reinterpret_cast<FARPROC>(&WriteCrashReport));
  }
} g_registerDbgHelp;

}  // namespace

namespace test {
void SetCrashReportTimeLimit(unsigned seconds) { g_reportSeconds = seconds; }
}  // namespace test

void SetCrashReportVersion(const char* version) {
  // Text beyond 63 characters is cut off, and null clears the version.
  std::snprintf(g_version, sizeof g_version, "%s", version ? version : "");
}

namespace {
// The calling thread's alternate signal stack; switched off and freed when the thread ends.
struct AlternateStack {
  void* memory = nullptr;
  ~AlternateStack() {
    if (!memory) return;
    stack_t off;
    std::memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    // Switched off before it is freed, or a later signal on this thread would run on freed memory.
    sigaltstack(&off, nullptr);
    std::free(memory);
  }
};
thread_local AlternateStack t_alternateStack;
}  // namespace

void InstallAlternateSignalStack() {
  if (t_alternateStack.memory) return;
  stack_t current;
  // Another component (a sanitizer, a host program) may have set one already: keep it.
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  stack_t ss;
  ss.ss_sp = std::malloc(kAltStackSize);
  if (!ss.ss_sp) return;
  ss.ss_size = kAltStackSize;
  ss.ss_flags = 0;
  // The memory is remembered only once it is installed, so the destructor never switches off a
  // stack that it does not own.
  if (sigaltstack(&ss, nullptr) == 0)
    t_alternateStack.memory = ss.ss_sp;
  else
    std::free(ss.ss_sp);
}

}  // namespace platform

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  LPTOP_LEVEL_EXCEPTION_FILTER previous = platform::g_filter.exchange(filter);
  // The filter is stored before the handlers go in, so the first fault already finds it. A null
  // filter leaves installed handlers in place; a fault then goes straight to the default action.
  if (filter) platform::InstallHandlers();
  return previous;
}
