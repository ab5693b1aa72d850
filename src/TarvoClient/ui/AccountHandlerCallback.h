// CAccountHandlerCallback is what the setup wizard's pages and the dialog base reach the page controller
// through: the setup values the pages read and write, the rectangle that keeps every page in the same
// place, the working configurations of the options page, the per-page attributes and string sections,
// the page text colours and the error text the next page shows. The controller implements it; the
// interface holds no data. The operations are in their slot order.
#pragma once

#include <string>
#include <utility>

#include "win_types.h"

typedef DWORD COLORREF;
class CClientConfiguration;
class CTarvoBackupConfiguration;

class CAccountHandlerCallback {
 public:
  // Names are case-sensitive; a value never written reads as the empty text.
  virtual void SetValue(const std::wstring& name, const std::wstring& value) = 0;
  virtual std::wstring GetValue(const std::wstring& name) = 0;
  virtual bool HasValue(const std::wstring& name) = 0;
  // Removes every entry of the name.
  virtual void RemoveValue(const std::wstring& name) = 0;
  // The saved page rectangle, a RECT's bytes: left in the low and top in the high 32 bits of the first
  // value, right and bottom likewise in the second; zero at the start. Written when a page ends with
  // Next or Back.
  virtual void SetPageRect(const std::pair<int64_t, int64_t>& rect) = 0;
  virtual std::pair<int64_t, int64_t> GetPageRect() = 0;
  virtual CClientConfiguration& GetClientConfiguration() = 0;
  virtual CTarvoBackupConfiguration& GetBackupConfiguration() = 0;
  // The page entry's attribute index 0-3; 0 for an unknown state or index.
  virtual int GetPageAttribute(int state, int index) = 0;
  // 1097 brand colour 1, 1100 brand colour 2, 1107 and 1108 white, others black.
  virtual COLORREF GetControlTextColor(int controlId) = 0;
  virtual COLORREF GetBackgroundColor(int which) = 0;
  // The page entry's string section; a state without an entry gets an empty one.
  virtual std::wstring GetStringSection(int state) = 0;
  // Copies the pending error; true when it is not empty (the output is untouched otherwise).
  virtual bool GetNextError(std::wstring& error) = 0;
  virtual void SetNextError(const std::wstring& error) = 0;
  virtual void ClearNextError() = 0;
  virtual bool GetStepFlag(int step) = 0;
  virtual ~CAccountHandlerCallback() = default;
  virtual std::wstring GetValueString(const std::wstring& name) = 0;
  // Removes the value when it exists.
  virtual void EraseValue(const std::wstring& name) = 0;
};

// The saved rectangle in and out of its carried form.
inline std::pair<int64_t, int64_t> PackPageRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  auto pack = [](int32_t low, int32_t high) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low));
  };
  return {pack(left, top), pack(right, bottom)};
}
inline void UnpackPageRect(const std::pair<int64_t, int64_t>& rect, int32_t& left, int32_t& top, int32_t& right,
                           int32_t& bottom) {
  left = static_cast<int32_t>(static_cast<uint32_t>(rect.first));
  top = static_cast<int32_t>(static_cast<uint64_t>(rect.first) >> 32);
  right = static_cast<int32_t>(static_cast<uint32_t>(rect.second));
  bottom = static_cast<int32_t>(static_cast<uint64_t>(rect.second) >> 32);
}
