/*
 * Answers a scoreboard notification with an XML snapshot of the service's state, written to a
 * temporary file whose path is posted back. The notification handler only queues a DebugRequest;
 * the worker that runs it calls HandleDebugRequest, which has DebugOutput write the file and then
 * posts the answer. One lock covers both the handler map and the writing of a whole document, so
 * documents are written one at a time and a change of handlers waits for the one in progress.
 * Shutdown unsubscribes before it waits, so that no new request arrives behind the wait.
 */
#include "app/DebugEngine.h"

#include "Core/LogFile.h"
#include "Core/Secrets.h"
#include "Core/Utf8Stream.h"
#include "Core/XmlWriter.h"
#include "app/SystemServices.h"
#include "config/ClientConfiguration.h"
#include "config/PathTools.h"
#include "config/TarvoClientSettings.h"
#include "pipes/NamedPipeMessageLog.h"
#include "scoreboard/ScoreboardConfigurationReport.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"

namespace {

const wchar_t kDebugRequestName[] = L"remoteDebugRequest";
const wchar_t kDebugResponseName[] = L"remoteDebugResponse";

// One request of the user interface for a document, run once on a queue worker.
class DebugRequest : public CPendingRequest {
 public:
  // The parameters are kept by value because the list passed in is a local of
  // OnScoreboardNotification, gone by the time a worker runs the request.
  DebugRequest(CDebugEngine* engine, const CScoreboardParameterList& parameters)
      : CPendingRequest(engine->Pending()), m_engine(engine), m_parameters(parameters) {}
  void Execute(HANDLE) override { m_engine->HandleDebugRequest(m_parameters); }
  const char* GetName() override { return "DebugRequest"; }

 private:
  CDebugEngine* m_engine;  // borrowed: the engine waits for this request before it goes
  CScoreboardParameterList m_parameters;
};

// Passing true completes the start tag at once, so this suits only elements without attributes.
void StartSection(CXmlWriter& writer, const wchar_t* name) {
  writer.StartElement(std::wstring(name), true);
}

// The settings as their debug section shows them: every value but the secret ones.
void WriteConfiguration(CXmlWriter& writer, CClientConfiguration* settings) {
  StartSection(writer, L"configuration");
  if (settings) {
    std::map<std::wstring, std::wstring> values;
    settings->GetAll(values);
    // Secret entries leave the local map before the report receives it. Since erase returns the
    // following entry, the iterator is advanced only past entries that are kept.
    for (auto it = values.begin(); it != values.end();) it = IsSecretKey(it->first) ? values.erase(it) : ++it;
    CScoreboardConfigurationReport report;
    report.SetValues(values);
    report.WriteXml(writer);
  }
  writer.EndElement();
}

}  // namespace

CDebugEngine::CDebugEngine(CServiceEngineBase* owner) : CTarvoEngineForServices(owner, L"CDebugEngine") {}

CDebugEngine::~CDebugEngine() {
  // Must come before the lock is taken: a request still running needs m_lock in DebugOutput, so
  // waiting while holding it would never end.
  m_pending.WaitUntilNone();
  CSLockGuard guard(&m_lock);
  m_handlers.clear();
}

void CDebugEngine::Start() {
  m_pSubscribed = Scoreboard();
  if (m_pSubscribed) m_pSubscribed->Subscribe(this);
}

void CDebugEngine::OnShutdown() {
  if (m_pSubscribed) m_pSubscribed->Unsubscribe(this);
  // Cleared so that a second OnShutdown does not unsubscribe again.
  m_pSubscribed = nullptr;
  m_pending.WaitUntilNone();
}

void CDebugEngine::AddDebugHandler(const std::wstring& name, IServerDebugSupport* handler) {
  CSLockGuard guard(&m_lock);
  m_handlers[name] = handler;
}

void CDebugEngine::RemoveDebugHandler(IServerDebugSupport* handler) {
  CSLockGuard guard(&m_lock);
  for (auto it = m_handlers.begin(); it != m_handlers.end();) it = it->second == handler ? m_handlers.erase(it) : ++it;
}

void CDebugEngine::OnScoreboardNotification(const CScoreboardNotification& notification) {
  // The engine's own answer bears a different name, so it cannot set off another document here.
  if (notification.GetName() != kDebugRequestName) return;
  CScoreboardParameterList parameters;
  notification.GetObject(parameters);
  PostRequest(new DebugRequest(this, parameters));
}

void CDebugEngine::HandleDebugRequest(const CScoreboardParameterList&) {
  std::wstring path;
  // The lock is released again when this returns, so the answer is posted without it. With no
  // scoreboard the file is still written, but nobody is told its path.
  DebugOutput(path);
  CTarvoScoreboard* scoreboard = Scoreboard();
  if (!scoreboard) return;
  CScoreboardParameterList response;
  response.SetString(L"name", kDebugResponseName);
  response.SetString(L"file", path);
  scoreboard->PostNotification(&response);
}

void CDebugEngine::DebugOutput(std::wstring& path) {
  CSLockGuard guard(&m_lock);
  path = MakeTempFileName(L"$service", L"xml");
  CUtf8Stream stream(path, L"w+", CUtf8Stream::kOwnerOnly);
  CXmlWriter writer(stream, false, false);
  WriteDocument(writer);
  // Closed before the path is handed back, so whoever receives the answer opens a finished file.
  stream.Close();
}

// The caller must hold m_lock, because the handlers are walked and called here. A section whose
// source is null is still written, but empty; only messageLog is left out altogether.
void CDebugEngine::WriteDocument(CXmlWriter& writer) {
  StartSection(writer, L"DebugOutput");
  for (const auto& [name, handler] : m_handlers) {
    // False leaves the start tag open for the reqName attribute; CloseStartTag must follow before
    // the handler writes its content.
    writer.StartElement(std::wstring(L"DebugRequest"), false);
    writer.WriteAttribute(std::wstring(L"reqName"), name);
    writer.CloseStartTag();
    handler->WriteDebugXml(name, writer);
    writer.EndElement();
  }
  StartSection(writer, L"scoreboard");
  // The scoreboard writes "agent.key" without its value.
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->WriteScoresXml(writer);
  writer.EndElement();
  StartSection(writer, L"backupConfig");
  if (CTarvoBackupConfiguration* backup = g_ServiceBackupConfiguration()) {
    // Its writer expects the caller to hold the configuration's lock.
    CSLockGuard backupGuard(backup);
    backup->WriteXml(writer);
  }
  writer.EndElement();
  WriteConfiguration(writer, g_ServiceSettings());
  StartSection(writer, L"networkConfig");
  // The proxy passwords in their protected form, as in the configuration's file.
  if (CNetworkConfiguration* network = g_ServiceNetworkConfiguration())
    network->WriteXml(writer, CNetworkConfiguration::PasswordForm::Protected);
  writer.EndElement();
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CNamedPipeMessageLog* log = GetMessageLog();
  if (settings && settings->IsDeveloperDebug() && log) {
    StartSection(writer, L"messageLog");
    log->WriteXml(writer);
    writer.EndElement();
  }
  writer.EndElement();
}
