/*
 * Turns the Office add-in's XML messages into name-value maps and delivers the agent's own
 * documents to the add-in's named pipe. Outgoing data runs from SendPluginMessage through
 * WritePluginMessage to SendToPlugin, which checks the pipe name and starts one thread per
 * document. ThreadMain then repeats TryOnce until the document is delivered, refused, stopped or
 * out of attempts. The handler is shared by the send threads: it counts them and keeps a list of
 * the running ones, so the order of the counting calls decides how long it must live. The retry
 * and reply times are process-wide.
 */
#include "desktop/OfficePluginMessage.h"

#include <algorithm>

#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "Core/TimeTool.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "config/TarvoClientSettings.h"
#include "desktop/DesktopIntegrationHandler.h"
#include "desktop/OfficePluginHandler.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"
#include "win_pipe.h"

namespace {

// The pause follows the last failure too, so five quick failures take about 5 x 500 = 2500 ms
// before the thread ends.
constexpr int kSendAttempts = 5;
// Atomic because SetTimingForTests may write the two times while send threads read them.
std::atomic<DWORD> g_retryPauseMs{500};
// A delivery whose reply does not come is ended by the handler's abort after 30 s; this bound ends
// it even without the handler's timer.
std::atomic<DWORD> g_replyWaitMs{60000};
// How often a waiting delivery looks at its stop.
constexpr DWORD kSendStopPollMs = 50;
constexpr size_t kMaxPipeNameLength = 256;

// The position of a text is its PluginMessageType code, so both lists must keep the same order,
// and kPluginUnknown must equal the number of texts, 12, because it bounds the search in
// GetPluginMessageType.
const char* const kTypeTexts[] = {
    "FILE_OPENED",        "FILE_CLOSED",       "FILE_EDITED",   "FILE_SAVED",
    "FILE_SAVED_AS",      "FILELOCK_REQUESTED", "FILELOCK_CANCELED", "FILELOCK_ALWAYS",
    "FILEUPDATE_OK",      "FILEUPDATE_IGNORED", "DIALOG_CLOSED", "STATE_RESTORE",
};

}  // namespace

void ParsePluginMessage(const std::string& text, PluginMessage& msg) {
  XMLElement root;
  if (XMLServices::LoadFromString(_S2W(text), root) && !root.IsEmpty()) {
    // The two assignments create their entries even for empty attribute values, so a document that
    // was parsed leaves the map non-empty.
    msg["type"] = _W2S(root.GetAttribute(L"type"));
    msg["application"] = _W2S(root.GetAttribute(L"application"));
    for (XMLElement it = root.ChildrenBegin(), end = root.ChildrenEnd(); it != end; it.Next()) {
      if (it.IsEmpty()) continue;  // a comment or processing instruction
      msg[_W2S(it.NodeName())] = _W2S(it.GetText());
    }
  }
  // Emptiness is the only sign of a failed parse. The caller must therefore pass an empty map; old
  // entries would hide the failure.
  if (!msg.empty()) return;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CTarvoScoreboard* board = g_ServiceScoreboard();
  if (settings && settings->IsDebug() && board)
    board->ShowMessageBox(L"Office plugin message failed to parse\n\n" + _S2W(text) + L"\n\nPLEASE WRITE A BUG", 1);
}

// A message without a type, or with one written in another case such as "file_opened", gives
// kPluginUnknown.
int GetPluginMessageType(const PluginMessage& msg) {
  auto it = msg.find("type");
  if (it == msg.end()) return kPluginUnknown;
  for (int code = 0; code < kPluginUnknown; ++code)
    if (it->second == kTypeTexts[code]) return code;
  return kPluginUnknown;
}

std::string GetMessageField(const PluginMessage& msg, const std::string& name, const std::string& defaultValue) {
  auto it = msg.find(name);
  return it == msg.end() ? defaultValue : it->second;
}

std::wstring GetMessageFieldW(const PluginMessage& msg, const std::string& name, const std::wstring& defaultValue) {
  return _S2W(GetMessageField(msg, name, _W2S(defaultValue)));
}

void SetMessageField(PluginMessage& msg, const std::string& name, const std::string& value) { msg[name] = value; }

void SetMessageFieldW(PluginMessage& msg, const std::string& name, const std::wstring& value) {
  msg[name] = _W2S(value);
}

void GetPluginMessageIds(const PluginMessage& msg, std::string& documentId, std::string& windowId,
                         std::wstring& fullName) {
  documentId = GetMessageField(msg, "documentId", "");
  windowId = GetMessageField(msg, "windowId", "");
  fullName = GetMessageFieldW(msg, "documentFullName", L"");
  // Missing ids are only logged. The caller still gets the empty strings and has to decide what to
  // do with them.
  if (!documentId.empty() && !windowId.empty()) return;
  std::string entries = "{";
  for (const auto& [name, value] : msg) entries += name + "=" + value + ",";
  entries += "}";
  LogClient("OPS").Info("invalid?  (documentId||windowId)" + entries);
}

// The inner block ends the writer's life before the text is taken from the stream. The type is
// written as an attribute, while each map entry becomes a child element.
std::string WritePluginMessage(const PluginMessage& msg, const std::string& type) {
  CUtf8StreamMem out;
  {
    CXmlWriter writer(out, false, false);
    writer.StartElement(std::string("message"), false);
    writer.WriteAttribute(std::string("type"), type);
    writer.CloseStartTag();
    for (const auto& [name, value] : msg) {
      // The entry's name becomes the tag name, so it must be a valid XML element name; only the
      // value goes through XmlEscape.
      writer.StartElement(name, true);
      writer.WriteText(XmlEscape(value));
      writer.EndElement();
    }
    writer.EndElement();
  }
  return out.GetText();
}

namespace {

// Whether the server at the other end of the connected pipe is the service instance's user.
bool IsServedByInstanceUser(HANDLE pipe) {
  PSID server = nullptr;
  if (!GetNamedPipeServerSid(pipe, &server)) return false;
  const std::wstring sid = SidString(server);
  LocalFree(server);
  // The test for an empty string keeps two failed lookups from counting as the same user.
  return !sid.empty() && sid == ServiceInstanceUserSid();
}

}  // namespace

// Under these rules "addin_42" passes, while "a\b", "..", an empty name and a name of 257
// characters do not.
bool IsBarePluginPipeName(const std::wstring& name) {
  if (name.empty() || name.size() > kMaxPipeNameLength || name == L"." || name == L"..") return false;
  return std::none_of(name.begin(), name.end(),
                      [](wchar_t c) { return c == L'\\' || c == L'/' || c < 0x20 || c == 0x7F; });
}

void SendPluginMessage(COfficePluginHandler& handler, const std::wstring& pipeName, const PluginMessage& msg,
                       const std::string& type) {
  SendToPlugin(handler, pipeName, WritePluginMessage(msg, type));
}

void SendToPlugin(COfficePluginHandler& handler, const std::wstring& pipeName, const std::string& text) {
  if (!IsBarePluginPipeName(pipeName)) {
    LogClient("PLU").Error(L"Office add-in pipe name refused (not a bare name): " + pipeName);
    return;
  }
  auto* thread = new COfficePluginSendThread(&handler, pipeName, text);
  // Counted before Start, because a started thread may reach its own SendThreadEnded at once. If
  // Start fails, ThreadMain does not run, so the object is deleted and the count taken back here.
  handler.SendThreadMade();
  if (!thread->Start()) {
    LogClient("PLU").Error(L"Office add-in send thread not started: " + pipeName);
    delete thread;
    handler.SendThreadEnded();
  }
}

COfficePluginSendThread::COfficePluginSendThread(COfficePluginHandler* handler, std::wstring pipeName,
                                                 std::string text)
    : RFThread("PipeSendThread", nullptr), m_Handler(handler), m_PipeName(std::move(pipeName)), m_Text(std::move(text)) {}

COfficePluginSendThread::~COfficePluginSendThread() = default;

void COfficePluginSendThread::SetTimingForTests(DWORD pauseMs, DWORD replyWaitMs) {
  g_retryPauseMs = pauseMs;
  g_replyWaitMs = replyWaitMs;
}

// One connection from open to close. kFailed lets ThreadMain try again, while kRefused ends the
// delivery. A document that was written but got no reply counts as failed, so the add-in can
// receive the same document more than once.
COfficePluginSendThread::Attempt COfficePluginSendThread::TryOnce() {
  const std::wstring path = L"\\\\.\\pipe\\" + m_PipeName;
  HANDLE pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE || pipe == nullptr) return Attempt::kFailed;
  // Nothing goes to a pipe another user serves: the add-in names the pipe, and any local user could
  // have taken that name. The desktop user the service instance belongs to serves the add-in's.
  if (!IsNamedPipeServerTrusted(pipe) && !IsServedByInstanceUser(pipe)) {
    CloseHandle(pipe);
    LogClient("PLU").Error(L"Office add-in pipe refused, another user serves it: " + m_PipeName);
    return Attempt::kRefused;
  }
  Attempt result = Attempt::kFailed;
  DWORD written = 0;
  // The terminating NUL is sent as well: a text of 100 bytes goes out as 101.
  const DWORD size = static_cast<DWORD>(m_Text.size() + 1);
  if (WriteFile(pipe, m_Text.c_str(), size, &written, nullptr) && written == size) {
    const DWORD begin = GetTickCount();
    // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms.
    while (KeepRunning() && GetTickCount() - begin < g_replyWaitMs.load()) {
      // Only a timeout leads to another round. After any other error ReadFile is tried once, and
      // its result decides whether the document counts as delivered.
      if (WaitForPipeMessage(pipe, kSendStopPollMs) || GetLastError() != ERROR_SEM_TIMEOUT) {
        char reply[4096];
        DWORD got = 0;
        // The reply is not examined; a reply longer than the buffer still counts.
        if (ReadFile(pipe, reply, sizeof reply, &got, nullptr) || GetLastError() == ERROR_MORE_DATA)
          result = Attempt::kDelivered;
        break;
      }
    }
  }
  CloseHandle(pipe);
  return result;
}

// The handler is kept in a local and used in a fixed order: AddSendThread, the attempts,
// RemoveSendThread, then SendThreadEnded. Leaving the list before the count drops keeps the
// handler from holding a pointer to an ended thread.
bool COfficePluginSendThread::ThreadMain() {
  SetSelfDeleting();
  COfficePluginHandler* handler = m_Handler;
  handler->AddSendThread(this);
  for (int attempt = 0; attempt < kSendAttempts && KeepRunning(); ++attempt) {
    const Attempt result = TryOnce();
    if (result == Attempt::kDelivered) {
      LogClient("PLU").Info(L"PIPE-SEND TO (" + m_PipeName + L") + " + _S2W(m_Text));
      break;
    }
    if (result == Attempt::kRefused) break;
    if (!IdleWait(g_retryPauseMs.load())) break;
  }
  handler->RemoveSendThread(this);
  // The last touch of the handler: it may be gone once the count is down.
  handler->SendThreadEnded();
  return true;
}

// This only asks for the stop. The sending thread notices it at its next KeepRunning test and then
// signs off from the handler itself.
void COfficePluginSendThread::Abort(int64_t referenceTime) {
  LogClient("PLU").Info(L"Aborting plugin send thread, time=" + Int64ToWString(TimeTool::Now() - referenceTime) +
                        L", name=" + m_PipeName + L" xml=" + _S2W(m_Text));
  RequestStop();
}
