// The document of the main window: nothing of its own beyond the modified flag, and nothing is ever
// saved. A new document is titled with the brand's long product name.
#pragma once

#include <string>

class CMainDoc {
 public:
  // Titles the document with the product name; always true.
  bool OnNewDocument();
  const std::wstring& GetTitle() const { return m_title; }
  void SetModifiedFlag(bool modified = true) { m_modified = modified; }
  bool IsModified() const { return m_modified; }

 private:
  std::wstring m_title;
  bool m_modified = false;
};
