// The application object's messages: the hand-over of a command line between interactive agents
// (registered "URI_COMMAND" posted to the running agent's window, the uri in a file whose path travels
// in global atoms), the main window's side of it, and the message loop's step.
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "Core/TextFile.h"
#include "app/CmdLine.h"
#include "app/MainWindow.h"
#include "app/MyApp.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/PathTools.h"

namespace {

// The framework's private idle message, which a logged loop neither translates nor dispatches.
constexpr UINT kKickIdle = 0x036A;
// Room for a temporary folder beyond MAX_PATH.
constexpr DWORD kLongPath = 1024;
// The most characters a global atom holds.
constexpr size_t kAtomLength = 255;

std::wstring AtomText(ATOM atom) {
  if (atom == 0) return std::wstring();
  wchar_t text[kAtomLength + 1] = {0};
  const UINT length = GlobalGetAtomNameW(atom, text, static_cast<int>(kAtomLength + 1));
  return std::wstring(text, length);
}

// A new file name of the agent's temporary names in the user's temporary folder.
std::wstring NewHandOverPath() {
  const std::wstring name = MakeTempFileName(L"URL", L"TXT");
  wchar_t folder[kLongPath] = {0};
  const DWORD length = GetTempPathW(kLongPath, folder);
  if (length == 0 || length >= kLongPath) return std::wstring();
  std::wstring path(folder, length);
  if (path.back() != L'\\') path += L'\\';
  return path + name.substr(name.find_last_of(L'\\') + 1);
}

}  // namespace

void SplitForAtoms(const std::wstring& path, std::wstring& part1, std::wstring& part2) {
  if (path.size() <= kAtomLength) {
    part1 = path;
    part2.clear();
    return;
  }
  part1 = path.substr(0, kAtomLength);
  part2 = path.substr(kAtomLength);
}

void CMyApp::RegisterCommandMessages() {
  m_UriCommandMessage = RegisterBrandMessage(L"URI_COMMAND");
  m_AddCommandMessage = RegisterBrandMessage(L"ADD_COMMAND");
  m_UninstallCommandMessage = RegisterBrandMessage(L"UNINSTALL_COMMAND");
  m_StopCommandMessage = RegisterBrandMessage(L"STOP_COMMAND");
}

HWND CMyApp::FindAgentWindowHandle() {
  LogClient log("APP");
  if (!m_AppMutex.IsClientRunning()) {
    log.Info(L"FindAgentWindow - Detect Client failed");
    return nullptr;
  }
  CBrandLoader* brand = Brand();
  const wchar_t* alternate = brand ? brand->GetString(stringAlternateProductName) : nullptr;
  if (alternate && *alternate)
    if (HWND window = FindWindowW(nullptr, alternate)) {
      log.Info(L"FindAgentWindow - found");
      return window;
    }
  const std::wstring title = brand ? brand->GetProductName(false) : std::wstring();
  return FindWindowW(nullptr, title.c_str());
}

bool CMyApp::FindAgentWindow() { return FindAgentWindowHandle() != nullptr; }

// The message goes to the agent's window only (not to every window of the session), and the uri's file
// can be read by its owner alone: a uri may carry account details.
bool CMyApp::ForwardToRunningAgent(const CCmdLine& cmdLine, bool quietWithoutUri) {
  HWND agent = FindAgentWindowHandle();
  if (!agent) return false;
  LogClient log("APP");
  log.Info(L"FindAgentWindow - found");
  std::wstring uri;
  if (!cmdLine.GetUri(uri)) {
    if (quietWithoutUri) return false;
    const ATOM open = GlobalAddAtomW(L"open");
    if (open && PostMessageW(agent, m_UriCommandMessage, 0, open)) return true;
    if (open) GlobalDeleteAtom(open);
    log.LastError(L"URI Command: cannot post open");
    return false;
  }
  log.Info(L"URI Command: " + uri);
  const std::wstring path = NewHandOverPath();
  if (path.empty() || !SaveOwnerOnlyFile(path, _W2S(uri))) {
    log.LastError(L"URI Command: cannot write " + path);
    return false;
  }
  std::wstring part1, part2;
  SplitForAtoms(path, part1, part2);
  LogClient("App").Trace(L"Broadcasting URI: " + path + L"|" + part1 + L"|" + part2);
  const ATOM first = GlobalAddAtomW(part1.c_str());
  const ATOM second = part2.empty() ? 0 : GlobalAddAtomW(part2.c_str());
  if (first && (part2.empty() || second) && PostMessageW(agent, m_UriCommandMessage, second, first)) return true;
  // Nothing reached the agent: neither the atoms nor the file stay behind.
  log.LastError(L"URI Command: cannot post " + path);
  for (ATOM atom : {first, second})
    if (atom) GlobalDeleteAtom(atom);
  DeleteOwnerOnlyFile(path);
  return false;
}

void CMyApp::OnUriCommand(WPARAM wParam, LPARAM lParam) {
  const ATOM first = static_cast<ATOM>(lParam);
  const ATOM second = static_cast<ATOM>(wParam);
  const std::wstring text = AtomText(first) + AtomText(second);
  for (ATOM atom : {first, second})
    if (atom) GlobalDeleteAtom(atom);
  LogClient log("APP");
  if (text == L"open") {
    log.Info(L"URI_COMMAND: open");
    return;
  }
  CTextFile file;
  if (!file.Load(text)) {
    log.LastError(L"URI_COMMAND: cannot read " + text);
    return;
  }
  log.Info(L"URI_COMMAND: " + _S2W(file.content));
}

void CMyApp::EndWithTheSession(const MSG& message) {
  if (message.message != WM_ENDSESSION || !message.wParam) return;
  LogClient("APP").Info(L"End of session");
  SignalShutdown();
}

bool CMyApp::PreTranslateMessage(MSG* message) {
  // The set-up runs before there is a main window: its own window hears the end of the session meanwhile.
  if (m_SetupWindow && message->hwnd == m_SetupWindow) {
    EndWithTheSession(*message);
    return true;
  }
  if (!m_MainWindow || message->hwnd != m_MainWindow) return false;
  // The window other processes find stands for the main frame: what they post to it is the frame's, the
  // end of the session included (the frame asks for the agent's exit and its restart by the system).
  if (m_MainFrame && m_MainFrame->Frame() && m_MainFrame->GetSafeHwnd()) {
    m_MainFrame->Frame()->WindowProc(message->message, message->wParam, message->lParam);
    return true;
  }
  if (message->message == WM_ENDSESSION) {
    // The session ends before the frame is there: the agent ends with it.
    EndWithTheSession(*message);
    return true;
  }
  if (message->message == m_UriCommandMessage && m_UriCommandMessage != 0) {
    OnUriCommand(message->wParam, message->lParam);
    return true;
  }
  return false;
}

bool CMyApp::PumpMessage() {
  MSG message{};
  if (!GetMessageW(&message, nullptr, 0, 0)) return false;
  DispatchThreadMessage(message);
  return true;
}

void CMyApp::DispatchThreadMessage(MSG& message) {
  if (m_bMessageDebug) {
    LogClient("***").Info(L"MSG(" + std::to_wstring(message.message) + L") HWND(" +
                          std::to_wstring(reinterpret_cast<uintptr_t>(message.hwnd)) + L") WPARAM(" +
                          std::to_wstring(message.wParam) + L") LPARAM(" + std::to_wstring(message.lParam) + L")");
  }
  if (message.message == kKickIdle) return;
  if (!PreTranslateMessage(&message)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}
