#include "SettingsInternal.h"
#include "StateFolders.h"

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>


namespace platform {

std::string EffectiveUserName() {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return "uid" + std::to_string(geteuid());
}

std::string MachineStateFolder() {
  std::string state = Setting("TARVO_STATE_DIR");
  return state.empty() ? std::string("/var/lib/tarvo") : state;
}

std::string UserStateFolder() {
  std::string state = Setting("TARVO_STATE_DIR");
  if (!state.empty()) return state + "/users/" + EffectiveUserName();
  std::string xdg = Setting("XDG_STATE_HOME");
  if (xdg.empty()) xdg = Setting("HOME", "/tmp") + "/.local/state";
  return xdg + "/tarvo";
}

std::string RuntimeFolder() {
  std::string runtime = Setting("TARVO_RUNTIME_DIR");
  if (runtime.empty()) runtime = access("/run", W_OK) == 0 ? "/run/tarvo" : "/tmp/tarvo-runtime";
  return runtime;
}

bool MakeFolders(const std::string& path, unsigned mode) {
  struct stat st;
  if (path.empty()) return false;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), 0755)) return false;
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
