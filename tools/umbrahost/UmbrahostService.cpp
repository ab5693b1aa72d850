/*
 * Parses one text request at a time into calls on the shadow-copy library. The returned reply only
 * says whether the request was understood; the outcome of a start or a verify travels as an event,
 * sent before the reply is returned. A started snapshot stays in the list until a stop, a shutdown
 * or the destructor releases it. One callback object serves all library objects, and one lock
 * keeps its fields tied to the request in progress.
 */
#include "UmbrahostService.h"

#include "Core/StringUtil.h"
#include "windows.h"

namespace {

UmbrakitString Units(const std::wstring& text) {
  std::u16string units = ToUtf16(text);
  return UmbrakitString(units.begin(), units.end());
}

// Stops at the first zero unit; null gives an empty string.
std::wstring WideOf(const unsigned short* units) {
  std::u16string text;
  for (; units && *units; ++units) text.push_back(static_cast<char16_t>(*units));
  return FromUtf16(text);
}

// A client id names the client's pipe: plain text, no separators or control characters.
bool IsClientId(const std::wstring& id) {
  if (id.empty()) return false;
  for (wchar_t ch : id)
    if (ch < 32 || ch == L'|' || ch == L'\\' || ch == L'/') return false;
  return true;
}

}  // namespace

// The library's reports go to the debugger output; the snapshot's record and a failed step are kept
// for the request that is being handled.
class CUmbrahostService::Callback final : public IUmbrakitCallback {
 public:
  void Log(const unsigned short* text) override { Debug(_W2S(WideOf(text))); }
  void LogA(const char* text) override { Debug(text ? text : ""); }
  void OnFatalError(const unsigned short* step, HRESULT) override { failedStep = WideOf(step); }
  void OnSnapshotReady(const VssSnapshotInfo& info) override { deviceObject = WideOf(info.snapshotDeviceObject.c_str()); }

  std::wstring failedStep;
  std::wstring deviceObject;

 private:
  static void Debug(const std::string& line) { OutputDebugStringA(("Umbrahost: " + line + "\n").c_str()); }
};


CUmbrahostService::CUmbrahostService(UmbrakitInitProc factory, IUmbrahostEvents& events)
    : m_factory(factory), m_events(events), m_callback(std::make_unique<Callback>()) {}

// The body runs before the members are destroyed, so the callback still exists while the library
// objects are released.
CUmbrahostService::~CUmbrahostService() {
  std::lock_guard<std::mutex> guard(m_lock);
  ReleaseAll();
}

bool CUmbrahostService::ShutdownRequested() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_shutdown;
}

size_t CUmbrahostService::SnapshotCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_snapshots.size();
}

std::string CUmbrahostService::HandleRequest(const std::string& request) {
  std::wstring text = _S2W(request);
  // For "c1|Start|C:\" first is 2 and second is 8, so the command is the 5 characters from 3, and
  // the rest is the argument, later bars included.
  size_t first = text.find(L'|');
  if (first == std::wstring::npos) return "ERROR|no command";
  std::wstring clientId = text.substr(0, first);
  size_t second = text.find(L'|', first + 1);
  std::wstring command = text.substr(first + 1, second == std::wstring::npos ? std::wstring::npos : second - first - 1);
  std::wstring argument = second == std::wstring::npos ? std::wstring() : text.substr(second + 1);

  // Held while events are sent too, so SendEvent must not call back into this object: the mutex is
  // not recursive.
  std::lock_guard<std::mutex> guard(m_lock);
  if (command == L"Init") {
    m_configFolder = argument;
  } else if (command == L"Start" || command == L"Verify") {
    // Both answer with an event to the client's pipe.
    if (!IsClientId(clientId)) return "ERROR|bad client id";
    if (argument.empty()) return "ERROR|no argument";
    if (command == L"Start")
      Start(clientId, argument);
    else
      Verify(clientId, argument);
  } else if (command == L"Stop") {
    // An empty or unknown root releases nothing and is still answered "OK".
    if (!argument.empty()) Stop(argument);
  } else if (command == L"Shutdown") {
    ReleaseAll();
    m_shutdown = true;
  } else {
    return "ERROR|unknown command";
  }
  return "OK";
}

void CUmbrahostService::Start(const std::wstring& clientId, const std::wstring& volume) {
  // Values left by an earlier request would otherwise be reported as this one's.
  m_callback->failedStep.clear();
  m_callback->deviceObject.clear();
  VssInterface* kit = m_factory ? m_factory(m_callback.get()) : nullptr;
  if (!kit) {
    m_events.SendEvent(clientId, "FAILED|UmbrakitInit");
    return;
  }
  // A kit that did not start never enters the list, so it is deleted here.
  if (!kit->Start(Units(volume).c_str())) {
    kit->DeleteSelf();
    m_events.SendEvent(clientId, "FAILED|" + _W2S(m_callback->failedStep));
    return;
  }
  // Listed before the event is sent, so that the Stop below can find it by its root.
  m_snapshots.push_back(Snapshot{kit, volume, m_callback->deviceObject, clientId});
  if (!m_events.SendEvent(clientId, "OK|" + _W2S(m_callback->deviceObject))) {
    // Nobody is told of the snapshot, so nobody would release it.
    Stop(m_callback->deviceObject);
  }
}

// The argument is compared exactly with the device object, not with the volume given to Start.
void CUmbrahostService::Verify(const std::wstring& clientId, const std::wstring& root) {
  bool known = false;
  for (const auto& snapshot : m_snapshots) known = known || snapshot.root == root;
  m_events.SendEvent(clientId, known ? "VOLUME_VERIFIED" : "UNKNOWN_VOLUME");
}

void CUmbrahostService::Stop(const std::wstring& root) {
  for (auto it = m_snapshots.begin(); it != m_snapshots.end(); ++it) {
    if (it->root != root) continue;
    it->kit->Stop();
    it->kit->DeleteSelf();
    // Erasing invalidates the iterator, hence the return; only the first match is released.
    m_snapshots.erase(it);
    return;
  }
}

void CUmbrahostService::ReleaseAll() {
  for (auto& snapshot : m_snapshots) {
    snapshot.kit->Stop();
    snapshot.kit->DeleteSelf();
  }
  // Emptied so that the destructor, running after a "Shutdown", does not release the same kits
  // twice.
  m_snapshots.clear();
}
