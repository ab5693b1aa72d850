// What the configuration code needs of the engines' scoreboards: a sink for typed scores. The scoreboard
// subsystem derives its scoreboard from this class and registers the service engine's one while it runs;
// without one, published values go nowhere.
#pragma once

#include <cstdint>
#include <string>

class CTarvoScoreboard {
 public:
  virtual ~CTarvoScoreboard() = default;
  // Sets the text score under the key (debug flag cleared); remote false: the change is not marked remote.
  virtual void SetScore(const std::wstring& key, const std::wstring& text, bool remote) = 0;
  // Sets the score to the number's decimal text, not remote.
  virtual void SetIntScore(const std::wstring& key, int64_t value) = 0;

  // Typed scores of the server connection's values.
  void SetServerError(const std::wstring& text) { SetScore(L"string.error.server", text, false); }
  void SetUserName(const std::wstring& text) { SetScore(L"string.username", text, false); }
  void SetLogonTime(int64_t time) { SetIntScore(L"time_t.logon", time); }
  void SetConnectionPort(int port) { SetIntScore(L"int.connection.port", port); }
  // Asks the user-interface process to reload its brand data ("request.brand.reload", posted as a remote
  // notification by the scoreboard subsystem's scoreboard; a sink without a peer has nobody to tell).
  virtual void RequestBrandReload() {}
};

// The service engine's scoreboard, or null when the process has none (yet).
CTarvoScoreboard* g_ServiceScoreboard();
// Registers the service engine's scoreboard (null when it goes).
void SetServiceScoreboard(CTarvoScoreboard* scoreboard);
