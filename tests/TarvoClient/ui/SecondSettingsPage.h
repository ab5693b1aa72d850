// A plain second page of the settings sheet, for tests that leave the page under test and choose it
// again: one static text, its dialog template registered under the page's id while the page lives.
#pragma once

#include <vector>

#include "UiTestSupport.h"
#include "ui/DialogTemplate.h"
#include "ui/SettingsSheet.h"

namespace tarvo::test {

class SecondSettingsPage : public CSettingsPage {
 public:
  explicit SecondSettingsPage(int id) : CSettingsPage(id), m_id(id), m_template(id, Template()) {}
  int GetTemplateId() override { return m_id; }

 private:
  static std::vector<WORD> Template() {
    DialogTemplateWriter t(DS_SETFONT | WS_CHILD, 0, 0, 200, 100, L"", L"MS Shell Dlg", 8);
    t.AddItem(1501, L"Static", WS_VISIBLE, 5, 5, 100, 10, L"other");
    return t.Units();
  }

  int m_id;
  RegisteredDialog m_template;
};

}  // namespace tarvo::test
