// The frame's progress window: the unified progress window as the frame drives it (made hidden once the
// agent is online, shown by the progress commands, its pages saved and the window destroyed at exit).
//
//   CFrameProgressWindow progress(frame.GetSafeHwnd());
//   frame.SetProgressDialog(&progress);
#pragma once

#include <utility>

#include "frame/MainFrame.h"
#include "ui/UnifiedProgressDialog.h"

class CFrameProgressWindow : public IFrameProgress {
 public:
  explicit CFrameProgressWindow(HWND parent, CUnifiedProgressDialog::PageFactory factory = nullptr)
      : m_dialog(parent, std::move(factory)) {}
  void CreatePages() override { m_dialog.CreatePages(); }
  void ShowProgressWindow() override { m_dialog.ShowProgressWindow(); }
  void Close() override { m_dialog.DestroyProgressWindow(); }
  CUnifiedProgressDialog& Dialog() { return m_dialog; }

 private:
  CUnifiedProgressDialog m_dialog;
};
