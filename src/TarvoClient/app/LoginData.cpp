/*
 * Keeps the login's texts and capability numbers behind one lock; texts are handed out as copies,
 * so a caller holds nothing that a later login rewrites.
 */
#include "app/LoginData.h"

#include <algorithm>

CLoginData::CLoginData() = default;

CLoginData::~CLoginData() = default;

bool CLoginData::HasCapability(int number) {
  CSLockGuard guard(*this);
  return std::find(m_capabilities.begin(), m_capabilities.end(), number) != m_capabilities.end();
}

void CLoginData::SetCapabilities(const std::vector<int32_t>& numbers) {
  CSLockGuard guard(*this);
  // Clearing and refilling share one guard, so HasCapability cannot see a half-filled list.
  m_capabilities.clear();
  m_capabilities.insert(m_capabilities.end(), numbers.begin(), numbers.end());
}

std::wstring CLoginData::GetText(int index) {
  if (index < 0 || index >= kTextCount) return std::wstring();
  CSLockGuard guard(*this);
  return m_texts[index];
}

void CLoginData::SetText(int index, const std::wstring& text) {
  if (index < 0 || index >= kTextCount) return;
  CSLockGuard guard(*this);
  m_texts[index] = text;
}
