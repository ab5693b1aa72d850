/*
 * Gives a test its own machine in a temporary folder by redirecting environment variables into it.
 * The constructor saves the old values, creates the folder tree, sets the variables and then has
 * the platform settings reloaded; the destructor undoes this in the same process. The environment
 * is shared by the whole process, so nested sandboxes must end in reverse order of creation. The
 * fixture holds one sandbox from SetUp to TearDown, and its file helpers work only between the
 * two.
 */
#include "Sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform_settings.h"

namespace fs = std::filesystem;

namespace tarvo::test {

namespace {

// Whatever the constructor sets or unsets must be listed here, since the destructor restores these
// names only.
const char* const kVariables[] = {"TARVO_DRIVE_C", "TARVO_STATE_DIR", "TARVO_RUNTIME_DIR", "TARVO_WINDOWS_DIR",
                                  "HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_STATE_HOME", "XDG_DATA_HOME",
                                  "XDG_CACHE_HOME", "TMPDIR", "TARVO_SMB_CONF", "TARVO_SMB_PORT",
                                  "TARVO_NETWORK_COMPUTERS"};

// The system's temporary folder as it was before any sandbox pointed TMPDIR into itself.
const std::string& SystemTemp() {
  // Evaluated once, by the first sandbox before it changes TMPDIR, so a nested sandbox lies beside
  // the outer one, not inside it.
  static const std::string folder = fs::temp_directory_path().string();
  return folder;
}

}  // namespace

Sandbox::Sandbox() {
  for (const char* name : kVariables) {
    const char* value = getenv(name);
    // An unset variable is kept apart from one set to empty, so that the destructor can unset it
    // again.
    m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  // The network browse reaches only what a test points it to.
  unsetenv("TARVO_SMB_CONF");
  unsetenv("TARVO_SMB_PORT");
  unsetenv("TARVO_NETWORK_COMPUTERS");
  std::string base = SystemTemp() + "/tarvo-test-XXXXXX";
  // mkdtemp replaces the X's in base itself, hence the writable string.
  char* made = mkdtemp(base.data());
  if (!made) throw std::runtime_error("cannot create the test sandbox");
  m_root = made;
  const std::string c = DriveC();
  for (const char* sub : {"/C/home/.config", "/C/home/.local/state", "/C/home/.local/share", "/C/home/.cache",
                          "/C/tmp", "/state", "/run"})
    fs::create_directories(m_root + sub);
  setenv("TARVO_DRIVE_C", c.c_str(), 1);
  setenv("TARVO_STATE_DIR", (m_root + "/state").c_str(), 1);
  setenv("TARVO_RUNTIME_DIR", (m_root + "/run").c_str(), 1);
  setenv("TARVO_WINDOWS_DIR", (c + "/Windows").c_str(), 1);
  setenv("HOME", (c + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (c + "/home/.config").c_str(), 1);
  // The machine's own configuration (its autostart entries) stays outside.
  setenv("XDG_CONFIG_DIRS", (m_root + "/etc/xdg").c_str(), 1);
  setenv("XDG_STATE_HOME", (c + "/home/.local/state").c_str(), 1);
  setenv("XDG_DATA_HOME", (c + "/home/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (c + "/home/.cache").c_str(), 1);
  setenv("TMPDIR", (c + "/tmp").c_str(), 1);
  platform::ReloadSettings();
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // Read-only files and folders must not keep the sandbox alive.
  for (auto it = fs::recursive_directory_iterator(m_root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Changing permissions follows links, so a link is skipped to spare its target, which may lie
    // outside. A folder gets its permissions before the increment descends into it.
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(m_root, ec);
  // The environment points back to the enclosing sandbox (or the real machine).
  for (const auto& [name, value] : m_saved) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  platform::ReloadSettings();
}

std::string Sandbox::Posix(const std::string& relative) const {
  std::string path = DriveC() + "/" + relative;
  for (char& ch : path)
    if (ch == '\\') ch = '/';
  return path;
}

std::wstring Sandbox::Win(const std::wstring& relative) { return L"C:\\" + relative; }

void SandboxTest::SetUp() { m_box = std::make_unique<Sandbox>(); }

void SandboxTest::TearDown() { m_box.reset(); }

void SandboxTest::WriteFileBytes(const std::string& relative, const std::string& bytes) {
  fs::path p(Posix(relative));
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string SandboxTest::ReadFileBytes(const std::string& relative) const {
  std::ifstream in(Posix(relative), std::ios::binary);
  // An empty file gives empty text instead, so the two cases stay distinct.
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace tarvo::test
