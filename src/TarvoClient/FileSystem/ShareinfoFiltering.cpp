/*
 * Loads the filter rules and decides for each modified file whether its change may be sent now.
 * ShouldSend takes the first rule that matches the path, checks its timer and marks the rule dirty
 * when the file passes; UpdateDirtyRules later starts the timers of the dirty rules. Because
 * timers move only at the end of a pass, one file let through does not hold back others of the
 * same rule in that pass. ClearDirty must come before each pass, since the marks outlast
 * UpdateDirtyRules.
 */
#include "FileSystem/ShareinfoFiltering.h"

#include <cctype>
#include <ctime>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/XMLElement.h"
#include "FileSystem/Node.h"

namespace {
void LogTrace(const std::wstring& text) {
  if (LogLevelEnabled(5)) LogClient(L"FIL").Trace(text);
}

int64_t ClockNow() { return static_cast<int64_t>(std::time(nullptr)); }

// The decimal number of the text's digits (the value saturates rather than wraps).
uint64_t DigitsValue(const std::wstring& text, std::wstring& others) {
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (c >= L'0' && c <= L'9') {
      uint64_t digit = static_cast<uint64_t>(c - L'0');
      // Tests before multiplying, so nothing wraps: 18446744073709551615 is still exact, while a
      // last digit of 6 gives UINT64_MAX, and further digits keep it there.
      value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    } else {
      others += static_cast<wchar_t>(std::towlower(c));
    }
  }
  return value;
}

uint64_t UnitOf(const std::wstring& unit) {
  if (unit == L"kb") return 1ull << 10;
  if (unit == L"mb") return 1ull << 20;
  if (unit == L"gb") return 1ull << 30;
  if (unit == L"tb") return 1ull << 40;
  return 1;
}

// A size rule from an element: expression "<operator> <size>", child "delay" in seconds.
ShareinfoSizeRule ParseSizeRule(const XMLElement& element) {
  ShareinfoSizeRule rule;
  rule.delay = _wtoi64(element.GetChildText(L"delay").c_str());
  Check(rule.delay > 0, "s.delay > 0", __LINE__, __FILE__);
  std::wstring expression = element.GetAttribute(L"expression");
  size_t blank = expression.find(L' ');
  std::wstring op = blank == std::wstring::npos ? expression : expression.substr(0, blank);
  std::wstring sizeText = blank == std::wstring::npos ? expression : expression.substr(blank + 1);
  std::wstring unit;
  uint64_t digits = DigitsValue(sizeText, unit);
  uint64_t factor = UnitOf(unit);
  // Dividing by the factor finds an overflow before it happens; UnitOf returns at least 1, so the
  // division is defined.
  uint64_t size = digits > UINT64_MAX / factor ? UINT64_MAX : digits * factor;
  // "gte 10mb" covers 10485760 up to UINT64_MAX. Any other operator, or a bare "10mb" without a
  // blank, covers 0 to 10485760 with both ends included.
  if (op == L"gte") {
    rule.minimum = size;
    rule.maximum = UINT64_MAX;
  } else {
    rule.minimum = 0;
    rule.maximum = size;
  }
  return rule;
}
}  // namespace

CShareinfoFiltering::CShareinfoFiltering() = default;
CShareinfoFiltering::~CShareinfoFiltering() = default;

void CShareinfoFiltering::Load(const XMLElement& root) {
  CSLockGuard guard(m_lock);
  m_rules.clear();
  if (root.NodeName() != L"agent-filtering") return;
  for (XMLElement filter = root.ChildrenBegin(), end = root.ChildrenEnd(); filter != end; filter.Next()) {
    if (filter.NodeName() != L"file-filter") continue;
    ShareinfoFilterRule rule;
    rule.expression = filter.GetAttribute(L"expression");
    // Compiled once here: the rules run on every modified path under the share storage's lock.
    rule.regex = CRegexpW(rule.expression, REGEX_IGNORECASE);
    if (!rule.regex.IsValid())
      LogClient(L"FIL").Info(L"filter expression not usable (matches nothing): " + rule.expression + L" -- " +
                             rule.regex.ErrorText());
    for (XMLElement size = filter.ChildrenBegin(), sizeEnd = filter.ChildrenEnd(); size != sizeEnd; size.Next())
      if (!size.IsEmpty()) rule.sizeRules.push_back(ParseSizeRule(size));
    // A rule whose expression failed to compile is kept as well, so GetRuleCount includes it.
    m_rules.push_back(std::move(rule));
  }
}

bool CShareinfoFiltering::ShouldSend(Node* node) { return ShouldSend(node, ClockNow()); }

bool CShareinfoFiltering::ShouldSend(Node* node, int64_t now) {
  CSLockGuard guard(m_lock);
  const std::wstring path = node->GetPath();
  for (ShareinfoFilterRule& rule : m_rules) {
    if (!rule.regex.Search(path)) continue;
    int64_t delay = rule.pendingDelay;
    if (!rule.sizeRules.empty()) {
      const uint64_t size = node->GetInfo().size;
      // The first size class that holds the size wins, so the order in the document decides where
      // classes overlap.
      const ShareinfoSizeRule* found = nullptr;
      for (const ShareinfoSizeRule& sizeRule : rule.sizeRules) {
        if (sizeRule.minimum <= size && size <= sizeRule.maximum) {
          found = &sizeRule;
          break;
        }
      }
      // The file passes without a look at the timer and without marking the rule dirty, so it
      // neither waits nor makes others wait. Later rules are not asked.
      if (!found) {
        LogTrace(L"matched file name, not file size (send=OK) - " + path);
        return true;
      }
      delay = found->delay;
    }
    if (now <= rule.nextUpdate) {
      LogTrace(L"matched file, timer not expired (send !OK) - " + path);
      return false;
    }
    rule.dirty = true;
    m_dirty = true;
    // The delay only grows: files passing with delays of 60 and 300 leave 300, in either order,
    // and it carries over to later passes until Load replaces the rules.
    if (delay > rule.pendingDelay) rule.pendingDelay = delay;
    LogTrace(L"matched file, timer expired (send=OK) - " + path);
    return true;
  }
  return true;
}

void CShareinfoFiltering::ClearDirty() {
  CSLockGuard guard(m_lock);
  m_dirty = false;
  for (ShareinfoFilterRule& rule : m_rules) rule.dirty = false;
}

void CShareinfoFiltering::UpdateDirtyRules() { UpdateDirtyRules(ClockNow()); }

void CShareinfoFiltering::UpdateDirtyRules(int64_t now) {
  CSLockGuard guard(m_lock);
  // Set only when some rule let a file through, so a pass without one leaves all timers as they
  // are.
  if (!m_dirty) return;
  LogTrace(L"rules dirty");
  for (ShareinfoFilterRule& rule : m_rules) {
    if (!rule.dirty) continue;
    // Counted from the end of the pass: with now at 1000 and a pending delay of 300, matching
    // files subject to the timer are held back through 1300 and pass from 1301.
    rule.nextUpdate = now + (rule.pendingDelay > 0 ? rule.pendingDelay : rule.defaultDelay);
    LogTrace(L"dirty rule on " + rule.expression + L" next update at " + std::to_wstring(rule.nextUpdate));
  }
}

size_t CShareinfoFiltering::GetRuleCount() {
  CSLockGuard guard(m_lock);
  return m_rules.size();
}
