/*
 * Turns the text of a pipe message into a call on the handler registered for its request name.
 * Control messages end early, after being logged; a parsed text that is no request, has no name or
 * finds no handler goes to OnProblemMessage. The lock covers the lookup and the handler's run,
 * while the announcer is one function shared by the whole process.
 */
#include "NamedPipeServerDispatcher.h"

#include <ctime>

#include "Core/Check.h"
#include "Core/ConfigurationReach.h"
#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "Core/TextFile.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "NamedPipeMessageLog.h"

namespace {

std::function<void(const std::wstring&)>& ProblemAnnouncer() {
  // Never destroyed, so a message handled while the process exits still finds it.
  static auto* announcer = new std::function<void(const std::wstring&)>;
  return *announcer;
}

}  // namespace

CNamedPipeServerDispatcher::CNamedPipeServerDispatcher(CNamedPipeMessageLog* messageLog) : m_messageLog(messageLog) {}

void CNamedPipeServerDispatcher::SetProblemAnnouncer(std::function<void(const std::wstring& path)> announcer) {
  ProblemAnnouncer() = std::move(announcer);
}

void CNamedPipeServerDispatcher::RegisterHandler(const std::wstring& name, INamedPipeDispatcherHandler* handler) {
  m_handlers[name] = handler;
}

void CNamedPipeServerDispatcher::HandlePipeMessage(const std::string& text) {
  // Set before any test, so control messages and unreadable texts count too.
  m_lastMessageTime = static_cast<int64_t>(std::time(nullptr));
  if (!text.empty() && text[0] == '$') {
    if (m_messageLog) m_messageLog->Add(true, L"raw", text);
    return;
  }
  LogClient log("NPS");
  XMLElement xml;
  const bool loaded = XMLServices::LoadFromString(_S2W(text), xml);
  Check(loaded, "XMLServices::LoadFromString( _S2W(msgData), xml )", 38, "NamedPipeServerDispatcher");
  if (xml.IsEmpty()) {
    log.Net(L"no xml!!! len = " + std::to_wstring(text.size()));
    return;
  }
  if (xml.NodeName() != L"request") {
    log.Info(L"no request node: " + _S2W(text));
  } else {
    const std::wstring name = xml.GetAttribute(L"name");
    if (name.empty()) {
      log.Info(L"dispatcher has no name: " + _S2W(text));
    } else {
      CSLockGuard guard(*this);
      auto found = m_handlers.find(name);
      // A name registered with a null handler is treated as unknown.
      if (found != m_handlers.end() && found->second) {
        if (m_messageLog) m_messageLog->Add(true, name, text);
        found->second->OnPipeRequest(name, xml.FindChild(L"data"), text);
        return;
      }
      log.Info(L"No dispatcher found for message: " + name);
    }
  }
  // The guard's scope has ended, so saving and announcing run without the lock.
  OnProblemMessage(text);
}

void CNamedPipeServerDispatcher::OnProblemMessage(const std::string& text) {
  if (!ConfiguredDeveloperDebug()) return;
  CTextFile file;
  // Masked as in the message log, since the text goes to disk.
  file.content = MaskPipeCredentials(text);
  const std::wstring path = MakeTempFileNameIn(ConfiguredDataFolder(), L"scb", L"xml");
  file.Save(path);
  LogClient("NPS").Info(L"problem xml saved: " + path);
  if (ProblemAnnouncer()) ProblemAnnouncer()(path);
}
