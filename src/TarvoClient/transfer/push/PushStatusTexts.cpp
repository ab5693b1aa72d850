#include "transfer/push/PushStatusTexts.h"

#include <algorithm>
#include <climits>

#include "Core/StringUtil.h"
#include "config/DisplayFormats.h"
#include "config/LocalizedMessage.h"
#include "config/StringTable.h"

namespace {

const wchar_t* const kKeyPrefix = L"ui.dialog.store.";

// The wait of the item's row, as the time text shows it.
int32_t WaitSeconds(const CPushItem& item, int64_t now) {
  return static_cast<int32_t>(std::clamp<int64_t>(item.NextTime() - now, INT32_MIN, INT32_MAX));
}

}  // namespace

size_t CPushStatusTexts::KeyHash::operator()(const Key& key) const {
  uint64_t h = key.suffix;
  for (uint64_t part : {static_cast<uint64_t>(static_cast<uint32_t>(key.percent)),
                        static_cast<uint64_t>(static_cast<uint32_t>(key.deltaPercent)),
                        static_cast<uint64_t>(static_cast<uint32_t>(key.seconds)),
                        static_cast<uint64_t>(static_cast<uint32_t>(key.tries)), static_cast<uint64_t>(key.bytes)})
    h = (h ^ part) * 0x100000001b3ull + (h >> 29);
  return static_cast<size_t>(h);
}

const wchar_t* CPushStatusTexts::SuffixName(Suffix suffix) {
  switch (suffix) {
    case kWaiting: return L"waiting";
    case kWaitingTimeRetry: return L"waiting_time_retry";
    case kWaitingTime: return L"waiting_time";
    case kAcquire: return L"acquire";
    case kAcquireShadow: return L"acquire_shadow";
    case kDelta: return L"delta";
    case kCopying: return L"copying";
    case kCopyingShadow: return L"copying_shadow";
    case kReadyToSend: return L"ready_to_send";
    case kError:
    default: return L"errro_unknown";
  }
}

CPushStatusTexts::Suffix CPushStatusTexts::SuffixOf(const CPushItem& item, const std::wstring& time, bool debug) {
  const bool deltaRunning = item.DeltaPercent() >= 1 && item.DeltaPercent() <= 99;
  switch (item.State()) {
    case PUSH_ACQUIRING: return kAcquire;
    case PUSH_ACQUIRING_SHADOW: return kAcquireShadow;
    case PUSH_COPYING: return deltaRunning ? kDelta : kCopying;
    case PUSH_COPYING_SHADOW: return deltaRunning ? kDelta : kCopyingShadow;
    case PUSH_READY_TO_SEND: return kReadyToSend;
    case PUSH_ERROR: return kError;
    default:
      if (item.NextTime() <= 0 || time.empty()) return kWaiting;
      if (item.RetryCount() > 0 && debug) return kWaitingTimeRetry;
      return kWaitingTime;
  }
}

std::wstring CPushStatusTexts::Compose(const CPushItem& item, int64_t now, bool debug) {
  CLocalizedMessage message;
  message.SetParam(L"bytes", FormatFileSize(item.FileSize() - item.FileOffset()));
  message.SetParam(L"percent", static_cast<int64_t>(item.CopyPercent()));
  message.SetParam(L"deltapercent", static_cast<int64_t>(item.DeltaPercent()));
  const std::wstring time = FormatDuration(WaitSeconds(item, now));
  message.SetParam(L"time", time);
  message.SetParam(L"msg", item.Error());
  message.SetParam(L"tries", static_cast<int64_t>(item.RetryCount()));
  message.SetParam(L"try", L"retry=" + IntToWString(item.RetryCount()));
  return message.GetText(kKeyPrefix + std::wstring(SuffixName(SuffixOf(item, time, debug))));
}

bool CPushStatusTexts::Begin(int64_t now, bool debug) {
  m_now = now;
  ++m_report;
  m_times.clear();
  bool changed = !m_begun || debug != m_debug;
  m_begun = true;
  m_debug = debug;
  for (int suffix = 0; suffix < kSuffixes; ++suffix)
    if (ReadTemplate(static_cast<Suffix>(suffix))) changed = true;
  if (changed) {
    // The texts made from the old ones must not be given out again under their values.
    m_byKey.clear();
    m_byText.clear();
  }
  for (Template& entry : m_templates) {
    if (entry.parameters != 0) continue;
    // A text that names no parameter is the table's text as the placeholder expansion returns it.
    Entry& interned = Intern(std::wstring(entry.text.c_str()));
    entry.constant = interned.text;
    entry.constantId = interned.id;
  }
  return changed;
}

const std::wstring& CPushStatusTexts::TimeOf(int32_t seconds) {
  auto found = m_times.find(seconds);
  if (found == m_times.end()) found = m_times.emplace(seconds, FormatDuration(seconds)).first;
  return found->second;
}

bool CPushStatusTexts::ReadTemplate(Suffix suffix) {
  Template& entry = m_templates[suffix];
  std::wstring text = GetUIString(kKeyPrefix + std::wstring(SuffixName(suffix)), L"");
  if (m_begun && text == entry.text) return false;
  static const std::pair<const wchar_t*, uint8_t> kPatterns[] = {
      {L"%bytes%", kBytes}, {L"%percent%", kPercent}, {L"%deltapercent%", kDeltaPercent}, {L"%time%", kTime},
      {L"%msg%", kMsg},     {L"%tries%", kTries},     {L"%try%", kTry}};
  entry.parameters = 0;
  for (const auto& [pattern, bit] : kPatterns)
    if (text.find(pattern) != std::wstring::npos) entry.parameters |= bit;
  entry.constant.reset();
  entry.constantId = 0;
  const bool changed = m_begun;
  entry.text = std::move(text);
  return changed;
}

CPushStatusTexts::Entry& CPushStatusTexts::Intern(std::wstring text) {
  auto found = m_byText.find(text);
  if (found == m_byText.end()) {
    auto shared = std::make_shared<std::wstring>(text);
    found = m_byText.emplace(std::move(text), Entry{++m_nextId, std::move(shared), 0}).first;
  }
  found->second.usedIn = m_report;
  return found->second;
}

CPushStatusTexts::Text CPushStatusTexts::Of(const CPushItem& item) {
  const int32_t seconds = WaitSeconds(item, m_now);
  const PushState state = item.State();
  // Only a waiting item's suffix (the states SuffixOf has no case of) depends on its time text.
  const bool waiting = !(state >= PUSH_ACQUIRING && state <= PUSH_READY_TO_SEND) && state != PUSH_ERROR;
  static const std::wstring kNoTime;
  const Suffix suffix = SuffixOf(item, waiting ? TimeOf(seconds) : kNoTime, m_debug);
  const Template& text = m_templates[suffix];
  // A waiting item with a next time shows a text with its time until the time text runs out.
  const bool timed = (waiting && item.NextTime() > 0) || (text.parameters & kTime) != 0;
  if (text.constant) return {text.constantId, text.constant.get(), timed};
  // A parameter value that is empty or holds a "%" could make a name of another parameter between the
  // text's own "%" signs: such an item's text is made on its own, as are those that show an error text.
  bool alone = (text.parameters & kMsg) != 0;
  if ((text.parameters & kTime) != 0) {
    const std::wstring& time = TimeOf(seconds);
    alone = alone || time.empty() || time.find(L'%') != std::wstring::npos;
  }
  if (alone) {
    Entry& entry = Intern(Compose(item, m_now, m_debug));
    return {entry.id, entry.text.get(), timed};
  }
  Key key{};
  key.suffix = suffix;
  if (text.parameters & kBytes) key.bytes = item.FileSize() - item.FileOffset();
  if (text.parameters & kPercent) key.percent = item.CopyPercent();
  if (text.parameters & kDeltaPercent) key.deltaPercent = item.DeltaPercent();
  if (text.parameters & kTime) key.seconds = seconds;
  if (text.parameters & (kTries | kTry)) key.tries = item.RetryCount();
  auto found = m_byKey.find(key);
  if (found == m_byKey.end()) {
    const Entry& entry = Intern(Compose(item, m_now, m_debug));
    found = m_byKey.emplace(key, entry).first;
  }
  found->second.usedIn = m_report;
  return {found->second.id, found->second.text.get(), timed};
}

void CPushStatusTexts::End() {
  // The texts and keys no row showed in this report go: the set stays as small as one report's texts.
  for (auto it = m_byKey.begin(); it != m_byKey.end();) it = it->second.usedIn == m_report ? std::next(it) : m_byKey.erase(it);
  for (auto it = m_byText.begin(); it != m_byText.end();)
    it = it->second.usedIn == m_report ? std::next(it) : m_byText.erase(it);
}
