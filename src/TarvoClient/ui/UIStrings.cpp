/*
 * Adapts the string-table, product-name and localized-message functions to the CString that MFC
 * code wants, adding no lookup rules of its own. It also switches the MFC resource handle to the
 * brand module for the life of a scope object, and supplies the Win32 side of the window text
 * interface, which works once InstallWindowTextAccess has run.
 */
#include "ui/UIStrings.h"

#include "Core/StringUtil.h"
#include "config/BrandLoader.h"
#include "config/DisplayFormats.h"
#include "config/LocalizedMessage.h"
#include "config/StringTable.h"

CString GetUIStringCString(const std::wstring& key, const std::wstring& defaultText) {
  return GetUIString(key, defaultText);
}

CString GetUIStringWithAlternatesCString(const std::wstring& section, const std::wstring& name) {
  return LookupSectionUIString(section, name);
}

CString FormatUIString(const std::wstring& key, const std::map<std::wstring, std::wstring>& values) {
  return FormatUIWString(key, values);
}

CString FormatUIStringInSection(const std::wstring& section, const std::wstring& name,
                                const std::map<std::wstring, std::wstring>& values) {
  return ExpandUIText(LookupSectionUIString(section, name), values);
}

std::wstring GetLongProductName() { return ShownProductName(true); }
std::wstring GetShortProductName() { return ShownShortProductName(true); }

CString GetTextCString(const CLocalizedMessage& message, const std::wstring& name) { return message.GetText(name); }
CString GetTextCString(const CLocalizedMessage& message, const std::string& name) { return message.GetText(name); }

CBrandResourceScope::CBrandResourceScope() : m_previous(AfxGetResourceHandle()) {
  // Without a brand module the current handle stays in force. The previous one is saved either
  // way, so the destructor can restore it unconditionally; nested scopes must end in reverse
  // order.
  if (Brand() && Brand()->GetBrandModule()) AfxSetResourceHandle(Brand()->GetBrandModule());
}

CBrandResourceScope::~CBrandResourceScope() { AfxSetResourceHandle(m_previous); }

namespace {

class WindowTextAccess : public IWindowTextAccess {
 public:
  bool IsWindow(WindowHandle window) override { return ::IsWindow(static_cast<HWND>(window)) != FALSE; }
  std::wstring GetWindowText(WindowHandle window) override {
    auto hwnd = static_cast<HWND>(window);
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
  }
  void SetWindowText(WindowHandle window, const std::wstring& text) override {
    SetWindowTextW(static_cast<HWND>(window), text.c_str());
  }
};

}  // namespace

void InstallWindowTextAccess() {
  // Static because only its address is handed over, and that must stay valid after this function
  // returns.
  static WindowTextAccess access;
  SetWindowTextAccess(&access);
}
