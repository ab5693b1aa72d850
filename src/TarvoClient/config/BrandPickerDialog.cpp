/*
 * Answers a one-entry list at once and otherwise hands the request to the installed picker; the
 * atomic pointer lets SetPicker run on another thread.
 */
#include "config/BrandPickerDialog.h"

#include <atomic>

namespace {
std::atomic<CBrandPickerDialog::PickFunction> g_picker{nullptr};
}

std::wstring CBrandPickerDialog::Pick(const std::vector<std::wstring>& names, const std::wstring& current) {
  if (names.size() == 1) return names.front();
  PickFunction picker = g_picker.load();
  if (!picker) return std::wstring();
  return picker(m_parent, names, current, m_title);
}

void CBrandPickerDialog::SetPicker(PickFunction picker) { g_picker.store(picker); }
