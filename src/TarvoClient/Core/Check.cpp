#include "Check.h"

#include <string>

#include "LogFile.h"
#include "StringUtil.h"
#include "windows.h"

namespace {

struct ReportGates {
  HANDLE check;
  HANDLE assertion;
};

// One semaphore per kind of report, each letting one report be written at a time. Made once: the
// initialiser below runs it during static initialisation, before any thread can race for it.
ReportGates& Gates() {
  static ReportGates gates{CreateSemaphoreW(nullptr, 1, 1, nullptr), CreateSemaphoreW(nullptr, 1, 1, nullptr)};
  return gates;
}

struct GatesAtStart {
  GatesAtStart() { InitReportGates(); }
} g_gatesAtStart;

// Writes one report unless another of its kind is in progress; returns false when dropped.
bool Report(HANDLE gate, const char* word, const char* text, int line, const char* file, DWORD pauseMs) {
  if (WaitForSingleObject(gate, 0) != WAIT_OBJECT_0) return false;
  std::string report = std::string(word) + "\"" + text + "\" @" + file + ":" + std::to_string(line);
  LogClient(L"CRS").Info(report);
  if (pauseMs) Sleep(pauseMs);
  ReleaseSemaphore(gate, 1, nullptr);
  return true;
}

}  // namespace

void InitReportGates() { Gates(); }

void Check(bool condition, const char* text, int line, const char* file) {
  ReportGates& gates = Gates();
  if (condition) return;
  Report(gates.check, "Check Failed: ", text, line, file, 0);
}

void Assert(bool condition, const char* text, int line, const char* file) {
  ReportGates& gates = Gates();
  if (condition) return;
  Report(gates.assertion, "Assertion: ", text, line, file, 100);
}

TimeLimit::TimeLimit(const std::wstring& name, DWORD limitMs)
    : m_start(GetTickCount()), m_name(name), m_limit(limitMs) {}

TimeLimit::TimeLimit(const wchar_t* prefix, const std::string& utf8Name, DWORD limitMs)
    : m_start(GetTickCount()), m_prefix(prefix), m_utf8Name(&utf8Name), m_limit(limitMs) {}

TimeLimit::~TimeLimit() {
  DWORD elapsed = GetTickCount() - m_start;  // unsigned: right across the tick-count wrap
  if (elapsed < m_limit || !LogLevelEnabled(4)) return;
  double seconds = elapsed / 1000.0;
  const std::wstring name = m_utf8Name ? m_prefix + _S2W(*m_utf8Name) : m_name;
  std::wstring text =
      L"time limit(" + std::to_wstring(m_limit) + L"), " + name + L": " + DoubleToWString(seconds) + L" Secs";
  LogClient(L"->>").Log(L"->>", 4, text);
}
