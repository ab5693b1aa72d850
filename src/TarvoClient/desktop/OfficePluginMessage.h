// The messages between the Office add-in and the agent. The add-in's messages arrive on the
// desktop-integration pipe as "*" + an XML document and become a PluginMessage, a map of UTF-8 names to
// UTF-8 values (the root's attributes "type" and "application", then the text of every child element
// under its tag name, a later one replacing an earlier one). The agent answers with "message" documents
// of its own, each delivered to the add-in's own pipe by a short-lived COfficePluginSendThread.
//
//   PluginMessage msg;
//   ParsePluginMessage("<m type=\"FILE_OPENED\"><documentId>7</documentId></m>", msg);
//   GetPluginMessageType(msg);                   // kPluginFileOpened
//   WritePluginMessage(msg, "MSG_IN_CLOSEWINDOW"); // the document, children in byte order of their names
//
// The add-in's pipe is named by the add-in: only a bare name is taken (it is put below "\\.\pipe\"),
// and a delivery goes only to a server of root's or of the agent's own user.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "Core/RFThread.h"
#include "win_types.h"

class COfficePluginHandler;

// Ordered by the byte values of the names; setting a name again replaces its value.
using PluginMessage = std::map<std::string, std::string>;

// The type codes of the add-in's messages ("type", compared exactly).
enum PluginMessageType : int {
  kPluginFileOpened = 0,
  kPluginFileClosed = 1,
  kPluginFileEdited = 2,
  kPluginFileSaved = 3,
  kPluginFileSavedAs = 4,
  kPluginFileLockRequested = 5,
  kPluginFileLockCanceled = 6,
  kPluginFileLockAlways = 7,
  kPluginFileUpdateOk = 8,
  kPluginFileUpdateIgnored = 9,
  kPluginDialogClosed = 10,
  kPluginStateRestore = 11,
  kPluginUnknown = 12,
};

// Fills the map from the XML text; it stays empty when the text is not XML (and then, with the debug
// setting on, the service scoreboard shows a message box asking for a bug report).
void ParsePluginMessage(const std::string& text, PluginMessage& msg);
int GetPluginMessageType(const PluginMessage& msg);
std::string GetMessageField(const PluginMessage& msg, const std::string& name, const std::string& defaultValue);
std::wstring GetMessageFieldW(const PluginMessage& msg, const std::string& name, const std::wstring& defaultValue);
void SetMessageField(PluginMessage& msg, const std::string& name, const std::string& value);
void SetMessageFieldW(PluginMessage& msg, const std::string& name, const std::wstring& value);
// "documentId", "windowId" and "documentFullName", each empty when absent; an empty id is logged with
// the whole message.
void GetPluginMessageIds(const PluginMessage& msg, std::string& documentId, std::string& windowId,
                         std::wstring& fullName);

// The "message" document of the type: the declaration line, the start tag with the type, one child
// element per entry in map order (its text with "&", "<" and ">" escaped), each followed by a line
// feed, and the end tag.
std::string WritePluginMessage(const PluginMessage& msg, const std::string& type);
// Whether the add-in's pipe name is one the agent delivers to: a bare name (no "\" or "/", not "." or
// "..", no control character, at most 256 characters) that is put below "\\.\pipe\".
bool IsBarePluginPipeName(const std::wstring& name);
// Writes the document and hands it to SendToPlugin.
void SendPluginMessage(COfficePluginHandler& handler, const std::wstring& pipeName, const PluginMessage& msg,
                       const std::string& type);
// Starts a send thread for the document; the caller does not wait. A pipe name that is not bare is
// refused (logged, nothing sent).
void SendToPlugin(COfficePluginHandler& handler, const std::wstring& pipeName, const std::string& text);

// Delivers one document: up to 5 attempts, 500 ms apart, each a connection to the add-in's pipe (the
// server must be root's or this process's user's, else the delivery ends at once), the document with
// its NUL in one message and a wait for the reply, which is not examined. Every wait watches the
// thread's stop, so the handler's abort ends a delivery that hangs within 50 ms. The object deletes
// itself when its thread ends; the handler counts the live ones and outlives them.
class COfficePluginSendThread : public RFThread {
 public:
  COfficePluginSendThread(COfficePluginHandler* handler, std::wstring pipeName, std::string text);
  ~COfficePluginSendThread() override;

  bool ThreadMain() override;
  // Logs the abort with the seconds since the reference time and ends the delivery.
  void Abort(int64_t referenceTime);

  const std::wstring& PipeName() const { return m_PipeName; }

  // For tests: the pause between attempts and the longest wait for a reply (milliseconds).
  static void SetTimingForTests(DWORD pauseMs, DWORD replyWaitMs);

 private:
  enum class Attempt { kDelivered, kFailed, kRefused };
  Attempt TryOnce();

  COfficePluginHandler* m_Handler;
  std::wstring m_PipeName;
  std::string m_Text;
};
