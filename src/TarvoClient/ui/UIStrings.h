// The string-table and brand helpers of the user interface: the MFC-string forms of the lookups, the
// placeholder formatting of texts, and CBrandResourceScope, which makes the brand module the one dialogs
// and resources are taken from while it lives. The window-text walk of the dialogs (LocalizeWindowText)
// reaches real windows through the access this file installs.
#pragma once

#include <map>
#include <string>

#include "afxwin.h"
#include "config/DisplayFormats.h"

class CLocalizedMessage;

// The key's text, or the default when it has none.
CString GetUIStringCString(const std::wstring& key, const std::wstring& defaultText);
// The text of section + "." + name, trying the section's alternates; empty when there is none.
CString GetUIStringWithAlternatesCString(const std::wstring& section, const std::wstring& name);
// FormatUIWString (config/DisplayFormats.h) as an MFC string.
CString FormatUIString(const std::wstring& key, const std::map<std::wstring, std::wstring>& values);
// The text of section + "." + name (the section's alternates followed) with every "%name%" of the map
// replaced; empty when there is none.
CString FormatUIStringInSection(const std::wstring& section, const std::wstring& name,
                                const std::map<std::wstring, std::wstring>& values = {});
// The message's text of the name (CLocalizedMessage::GetText) as an MFC string.
CString GetTextCString(const CLocalizedMessage& message, const std::wstring& name);
CString GetTextCString(const CLocalizedMessage& message, const std::string& name);

// The brand's long and short product names with "&&" made "&" (empty before the brand is loaded).
std::wstring GetLongProductName();
std::wstring GetShortProductName();

class CBrandResourceScope {
 public:
  CBrandResourceScope();
  ~CBrandResourceScope();
  CBrandResourceScope(const CBrandResourceScope&) = delete;
  CBrandResourceScope& operator=(const CBrandResourceScope&) = delete;

 private:
  HINSTANCE m_previous;
};

// Makes LocalizeWindowText read and write real windows (done once at start-up; again does nothing).
void InstallWindowTextAccess();
