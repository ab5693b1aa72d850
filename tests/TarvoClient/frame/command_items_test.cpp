// The frame's command items whose texts follow the agent's state, on a status view standing in as a
// dialog with the connect/disconnect button.
#include "FrameTestSupport.h"
#include "ui/DialogTemplate.h"

namespace tarvo::test {
namespace {

class CommandItemTest : public FrameTest {};

// While the communications thread runs the item reads "Connect" (and choosing it disconnects); the
// text swaps as the thread starts and stops.
TEST_F(CommandItemTest, TheConnectItemsTextSwapsAsTheCommunicationsThreadStartsAndStops) {
  SetUIString(L"ui.main.panel.connect", L"Connect now");
  SetUIString(L"ui.main.panel.disconnect", L"Disconnect now");
  Deliver(L"enum.comm.active", L"2");
  MakeFrame();
  DialogTemplateWriter view(0x40000000, 0, 0, 200, 100, L"", L"MS Shell Dlg", 8);
  view.AddItem(kStopSharingCommand, L"Button", WS_VISIBLE, 10, 10, 80, 14, L"initial");
  RegisteredDialog resource(9380, view.Units());
  Scripted<CDialog> statusView(9380, nullptr);
  std::vector<std::wstring> texts;
  statusView.script = [&](CDialog& d) {
    HWND item = d.GetDlgItem(kStopSharingCommand);
    frame->SetStatusView(d.GetSafeHwnd());
    texts.push_back(TextOf(item));
    Deliver(L"enum.comm.active", L"1");
    texts.push_back(TextOf(item));
    Deliver(L"enum.comm.active", L"2");
    texts.push_back(TextOf(item));
    EXPECT_EQ(frame->StopSharingItemText(), L"Connect now");
    frame->SetStatusView(nullptr);
    d.EndDialog(IDOK);
  };
  EXPECT_EQ(statusView.DoModal(), IDOK);
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"Connect now", L"Disconnect now", L"Connect now"}));
  frame->OnCommand(kStopSharingCommand);
  ASSERT_EQ(Notified(L"disconnectAgent").size(), 1u);
}

}  // namespace
}  // namespace tarvo::test
