// Measures a dialog template: CTempDlg is a plain dialog that reads its own window rectangle, moves it
// to the origin and ends at once, before it is ever shown.
#pragma once

#include "afxwin.h"

class CTempDlg : public CDialog {
 public:
  CTempDlg(UINT templateId, HWND parent) : CDialog(templateId, parent) {}
  BOOL OnInitDialog() override;
  // The window rectangle as the dialog measured it, at the origin; empty before.
  const RECT& Measured() const { return m_rect; }

 private:
  RECT m_rect{0, 0, 0, 0};
};

// The width and height of the dialog made from the template: the brand module's template of that id
// when it has one, else the program's. False when neither has it.
bool MeasureDialogTemplate(UINT templateId, HWND parent, SIZE& size);
