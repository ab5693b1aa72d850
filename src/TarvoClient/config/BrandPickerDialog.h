// The brand picker of the developer command: a list of brand file names and the current choice. The user
// interface installs the dialog that asks (SetPicker); until it does, no brand is picked unless the list
// has a single entry, which is answered without asking. An empty list still asks: the dialog then
// offers the current choice alone.
#pragma once

#include <string>
#include <vector>

class CBrandPickerDialog {
 public:
  // Shows the list under the title (empty: the dialog's own); answers the chosen name, or the empty
  // text for Cancel.
  typedef std::wstring (*PickFunction)(void* parent, const std::vector<std::wstring>& names,
                                       const std::wstring& current, const std::wstring& title);

  explicit CBrandPickerDialog(void* parent) : m_parent(parent) {}

  // The caption to show instead of the dialog's own (the language choice's "Select Language").
  void SetTitle(const std::wstring& title) { m_title = title; }

  // The chosen name or the empty text; the only entry of a one-entry list without asking.
  std::wstring Pick(const std::vector<std::wstring>& names, const std::wstring& current);

  static void SetPicker(PickFunction picker);

 private:
  void* m_parent;
  std::wstring m_title;
};
