// CLoginData is what the server's last login reply granted: twelve texts of the current login and the
// capability numbers (0 to 11) in the order given. The connection controller holds one and rewrites it
// on every login; the feature switches read the capabilities through ILoginReplyRecord:
//
//   loginData.SetCapabilities(granted);                 // on the communications thread
//   g_FeatureManager()->SetFromCapabilities(loginData);
//
// Every operation takes the record's own lock and no other; the lock is not re-entrant, so no operation
// is called while the same thread holds it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "config/FeatureManager.h"

class CLoginData : public CSLockable, public ILoginReplyRecord {
 public:
  static constexpr int kTextCount = 12;

  // No capabilities, every text empty.
  CLoginData();
  ~CLoginData() override;

  // Whether the last SetCapabilities gave the number.
  bool HasCapability(int number) override;
  // Replaces the list by the numbers in their order (a number given twice is held twice).
  void SetCapabilities(const std::vector<int32_t>& numbers);

  // The text of the index (0 to 11); an index outside that range reads empty and is not stored.
  std::wstring GetText(int index);
  void SetText(int index, const std::wstring& text);

 private:
  std::array<std::wstring, kTextCount> m_texts;  // under the inherited lock
  std::vector<int32_t> m_capabilities;  // under the inherited lock
};
