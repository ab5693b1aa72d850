// The status texts of the push items' rows in the storage report: the string table's text of
// "ui.dialog.store.<suffix>" for the item's state, with the parameters "bytes", "percent",
// "deltapercent", "time", "msg", "tries" and "try" filled in (CLocalizedMessage).
//
// Thousands of items waiting for their turn show a handful of texts: those in one state differ at most
// in the parameters their text names (a waiting item's time left, a ready one's size). So a report
// makes each text once: a text is looked up by its suffix and the values of the parameters the
// string table's text of that suffix names, and each distinct text has an id that stays the same from
// one report to the next while rows show it, so that a row whose text did not change is not written
// again (CFilePushManager::AddStatusReport). A text that the time decides (a wait's time left, or the
// choice between a waiting text with a time and one without) is marked timed: its row can change from
// one report to the next with nothing else changed.
//
//   bool changed = texts.Begin(now, debug);   // the string table's texts or the debug flag changed
//   for (each item not sent) { CPushStatusTexts::Text text = texts.Of(item); ... text.id, *text.text ... }
//   texts.End();                           // the texts no row showed are forgotten
//
// No lock of its own: the push manager's lock guards it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "transfer/push/PushItem.h"

class CPushStatusTexts {
 public:
  struct Text {
    uint64_t id = 0;  // never 0 for a text given out
    const std::wstring* text = nullptr;
    bool timed = false;  // the time decides it
  };

  // The string table is read afresh for each report (a language may have changed in between): true
  // when a text of the table or the debug flag differs from the last report's, so that every text
  // given out before may be out of date (the texts made before are forgotten).
  bool Begin(int64_t now, bool debug);
  // The item's status text, valid until End.
  Text Of(const CPushItem& item);
  void End();

  // The text of the item at now, made as a single row's (CLocalizedMessage with all seven parameters):
  // what Of gives, at the cost of one row each.
  static std::wstring Compose(const CPushItem& item, int64_t now, bool debug);

 private:
  enum Suffix : uint8_t {
    kWaiting,
    kWaitingTimeRetry,
    kWaitingTime,
    kAcquire,
    kAcquireShadow,
    kDelta,
    kCopying,
    kCopyingShadow,
    kReadyToSend,
    kError,
    kSuffixes
  };
  // The parameters a text may name, as bits.
  enum Parameter : uint8_t { kBytes = 1, kPercent = 2, kDeltaPercent = 4, kTime = 8, kMsg = 16, kTries = 32, kTry = 64 };
  struct Template {
    std::wstring text;  // the string table's, as the last report read it
    uint8_t parameters = 0;
    std::shared_ptr<std::wstring> constant;  // the text of a suffix that names no parameter
    uint64_t constantId = 0;
  };
  struct Key {
    uint8_t suffix;
    int32_t percent;
    int32_t deltaPercent;
    int32_t seconds;
    int32_t tries;
    int64_t bytes;
    bool operator==(const Key& other) const {
      return suffix == other.suffix && percent == other.percent && deltaPercent == other.deltaPercent &&
             seconds == other.seconds && tries == other.tries && bytes == other.bytes;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  struct Entry {
    uint64_t id = 0;
    std::shared_ptr<std::wstring> text;
    uint64_t usedIn = 0;  // the report that last gave it out
  };

  static Suffix SuffixOf(const CPushItem& item, const std::wstring& time, bool debug);
  static const wchar_t* SuffixName(Suffix suffix);
  // The time text of the item's wait (FormatDuration), made once per distinct wait in a report.
  const std::wstring& TimeOf(int32_t seconds);
  // Reads the suffix's text from the string table; true when it differs from the one read before.
  bool ReadTemplate(Suffix suffix);
  // The entry of the text, one per distinct text.
  Entry& Intern(std::wstring text);

  int64_t m_now = 0;
  bool m_debug = false;
  bool m_begun = false;  // a report has read the templates
  uint64_t m_report = 0;
  uint64_t m_nextId = 0;
  Template m_templates[kSuffixes];
  std::unordered_map<int32_t, std::wstring> m_times;  // of this report
  std::unordered_map<Key, Entry, KeyHash> m_byKey;
  std::unordered_map<std::wstring, Entry> m_byText;
};
