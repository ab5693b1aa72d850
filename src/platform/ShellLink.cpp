// The shell link object over Desktop Entry files (win_shelllink.h).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ErrorsInternal.h"
#include "PathsInternal.h"
#include "ShellInternal.h"
#include "StringsInternal.h"
#include "windows.h"
#include "win_process.h"
#include "win_shell.h"
#include "win_shelllink.h"

namespace platform {

// Load splits an entry at newlines, so a value must hold none of its own. Backslash is doubled
// too, which lets UnescapeEntryValue tell a literal backslash followed by n from an escaped
// newline.
std::string EscapeEntryValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UnescapeEntryValue(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the end of the text has nothing to escape and is kept as it stands.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 's': out += ' '; break;
      // This also turns a doubled backslash into one; an unknown escape loses its backslash and
      // keeps its letter.
      default: out += text[i];
    }
  }
  return out;
}

// Builds one word of an Exec line. Percent signs are doubled because a single one starts a field
// code there. The argument 50% $x becomes "50%% \$x", quoted because of the space and the dollar
// sign; an empty argument becomes "" so that it still counts as an argument.
std::string ExecArgument(const std::string& argument) {
  std::string escaped;
  bool quote = argument.empty();
  for (char c : argument) {
    if (c == '%') {
      escaped += "%%";
      continue;
    }
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c)) quote = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

// Replaces the file at path in one step: the bytes go to a temporary file in the same folder,
// which is then renamed over path. Readers see the old content or the new, and a failure before
// the rename leaves the old file alone.
bool WriteEntryWhole(const std::string& path, const std::string& bytes, mode_t mode) {
  const std::string temporary = path + ".tmp-" + std::to_string(getpid());
  // A leftover of the same name would make O_EXCL fail below.
  unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    SetLastErrorFromErrno(errno, &path);
    return false;
  }
  // The data is synced before the rename, so that a crash cannot leave the final name on unwritten
  // content.
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
  // Kept here because close may change errno.
  const int error = errno;
  ::close(fd);
  if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) {
    // The rename itself lasts only once the folder is synced. For a path directly under the root
    // the folder text is empty, hence "/". Failing to open or sync the folder does not fail the
    // call, since the new file is already in place.
    const std::string folder = path.substr(0, path.rfind('/'));
    const int dir = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      ::close(dir);
    }
    return true;
  }
  // When the write went through, it was the rename that failed and errno is still its own;
  // otherwise the saved error applies.
  SetLastErrorFromErrno(ok ? errno : error, &path);
  unlink(temporary.c_str());
  return false;
}

namespace {

HRESULT LinkErrorFromLastError() {
  const DWORD error = GetLastError();
  // HRESULT_FROM_WIN32(0) is S_OK, so a failure that set no error must be given a failing code
  // here.
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// The POSIX form of a Windows path for the desktop's keys; the text itself when it does not map.
std::string LinkPosixOf(const std::wstring& windows) {
  std::string posix;
  return ToPosixPath(windows, posix) ? posix : Narrow(windows);
}

// A file URL with every byte outside the unreserved set and "/" percent-encoded.
std::string FileUrl(const std::string& posix) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F as well:
  // 0xC3 becomes %C3.
  for (unsigned char c : posix) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("-._~/", c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// The local path of a file URL ("file:///..." or "file://localhost/..."), percent-decoding undone;
// empty for any other URL.
std::string PathOfFileUrl(const std::string& url) {
  std::string rest;
  // The offsets 7 and 16 stop just before the path's own slash, so rest starts with "/" in both
  // forms.
  if (url.rfind("file:///", 0) == 0) rest = url.substr(7);
  else if (url.rfind("file://localhost/", 0) == 0) rest = url.substr(16);
  else return std::string();
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    // A percent sign without two hex digits after it stays as text; the check also keeps stoi from
    // throwing.
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      path += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  // A decoded NUL would cut the path short of what the URL names.
  return path.find('\0') == std::string::npos ? path : std::string();
}

// size counts characters with the terminator. A longer text is cut and still reported as S_OK:
// "hello" into a buffer of 4 gives "hel".
HRESULT CopyLinkText(const std::wstring& text, LPWSTR buffer, int size) {
  if (!buffer || size <= 0) return E_INVALIDARG;
  const size_t count = std::min(text.size(), static_cast<size_t>(size - 1));
  std::wmemcpy(buffer, text.data(), count);
  buffer[count] = L'\0';
  return S_OK;
}

class ShellLink;

// The file side of a ShellLink. It keeps no link data and passes Save and Load on to the link, on
// which it holds one reference.
class LinkFile final : public IPersistFile {
 public:
  explicit LinkFile(ShellLink* link) : m_link(link) {}
  HRESULT Save(LPCWSTR fileName, BOOL remember) override;
  HRESULT Load(LPCWSTR fileName, DWORD mode) override;
  ULONG Release() override;

 private:
  ShellLink* m_link;
};

class ShellLink final : public IShellLinkW {
 public:
  HRESULT SetPath(LPCWSTR file) override { return Set(m_path, file); }
  HRESULT SetArguments(LPCWSTR arguments) override { return Set(m_arguments, arguments); }
  HRESULT SetDescription(LPCWSTR name) override { return Set(m_description, name); }
  HRESULT SetIconLocation(LPCWSTR iconPath, int icon) override {
    m_iconIndex = icon;
    return Set(m_icon, iconPath);
  }
  HRESULT SetShowCmd(int showCmd) override {
    m_showCmd = showCmd;
    return S_OK;
  }
  HRESULT Resolve(HWND, DWORD) override {
    // Only checks that the target exists; the window and the flags are ignored, and a target that
    // has moved is not searched for.
    return GetFileAttributesW(m_path.c_str()) != INVALID_FILE_ATTRIBUTES ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  HRESULT GetPath(LPWSTR file, int size) override { return CopyLinkText(m_path, file, size); }
  HRESULT GetArguments(LPWSTR arguments, int size) override { return CopyLinkText(m_arguments, arguments, size); }
  HRESULT GetDescription(LPWSTR name, int size) override { return CopyLinkText(m_description, name, size); }
  HRESULT GetIconLocation(LPWSTR iconPath, int size, int* icon) override {
    if (icon) *icon = m_iconIndex;
    return CopyLinkText(m_icon, iconPath, size);
  }
  HRESULT QueryPersistFile(IPersistFile** file) override {
    if (!file) return E_POINTER;
    // This reference belongs to the new LinkFile, so the link stays alive when the caller releases
    // it before the file object.
    ++m_references;
    *file = new LinkFile(this);
    return S_OK;
  }
  ULONG Release() override {
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Save(const std::wstring& fileName, bool remember) {
    ResolvedPath place;
    if (!ResolveWindowsPath(fileName, PathIntent::Open, place)) return LinkErrorFromLastError();
    const std::string bytes = Entry();
    if (!WriteEntryWhole(place.posix, bytes)) return LinkErrorFromLastError();
    if (remember) m_file = fileName;
    return S_OK;
  }

  // Takes the fields from a symbolic link or from a desktop entry. Of an entry, only the keys
  // tested below are used; Exec, Name and Icon, which Entry writes for the desktop, are not read
  // back.
  HRESULT Load(const std::wstring& fileName) {
    std::string posix;
    if (!ToPosixPath(fileName, posix)) return LinkErrorFromLastError();
    // A symbolic link is this system's own shortcut: its target is the link's path.
    struct stat link;
    // lstat looks at the link itself, where stat would already have followed it.
    if (lstat(posix.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      // realpath follows a whole chain of links and fails when the target is missing, leaving
      // m_path as it was. Its result is allocated with malloc, hence the free.
      char* target = realpath(posix.c_str(), nullptr);
      if (!target) {
        SetLastErrorFromErrno(errno, &posix);
        return LinkErrorFromLastError();
      }
      m_path = ToWindowsPath(target);
      std::free(target);
      m_file = fileName;
      return S_OK;
    }
    const int fd = ::open(posix.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      SetLastErrorFromErrno(errno, &posix);
      return LinkErrorFromLastError();
    }
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && bytes.size() < (1u << 20)) bytes.append(buffer, got);
    ::close(fd);
    // The header must be the very first line. Anything else is refused before a field has changed.
    if (bytes.rfind("[Desktop Entry]\n", 0) != 0) return E_FAIL;
    // Entries other programs write name a folder's or file's link by its URL only.
    std::string type, url;
    size_t at = 0;
    while (at < bytes.size()) {
      size_t end = bytes.find('\n', at);
      if (end == std::string::npos) end = bytes.size();
      const std::string line = bytes.substr(at, end - at);
      at = end + 1;
      // The split is at the first "=", so a value such as --size=3 stays whole.
      const size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      const std::string key = line.substr(0, equals);
      const std::wstring value = Widen(UnescapeEntryValue(line.substr(equals + 1)));
      if (key == "Type") type = line.substr(equals + 1);
      else if (key == "URL") url = UnescapeEntryValue(line.substr(equals + 1));
      else if (key == "X-Windows-Path") m_path = value;
      else if (key == "X-Windows-Arguments") m_arguments = value;
      else if (key == "Comment") m_description = value;
      else if (key == "X-Windows-ShowCmd") m_showCmd = std::wcstol(value.c_str(), nullptr, 10);
      else if (key == "X-Windows-Icon") {
        // The index follows the last comma, as the icon path may contain commas: "a,b.ico,3" gives
        // "a,b.ico" and 3. Without a comma, substr takes the whole value and the index is 0.
        const size_t comma = value.rfind(L',');
        m_icon = value.substr(0, comma);
        m_iconIndex = comma == std::wstring::npos ? 0 : static_cast<int>(std::wcstol(value.c_str() + comma + 1, nullptr, 10));
      }
    }
    // Tested after the loop, so the order of the keys does not matter and X-Windows-Path wins over
    // the URL.
    if (m_path.empty() && type == "Link") {
      const std::string target = PathOfFileUrl(url);
      if (!target.empty()) m_path = ToWindowsPath(target);
    }
    m_file = fileName;
    return S_OK;
  }

 private:
  static HRESULT Set(std::wstring& field, LPCWSTR text) {
    field = text ? text : L"";
    return S_OK;
  }

  // The entry: the desktop's keys first, then the Windows forms.
  std::string Entry() const {
    const DWORD attributes = GetFileAttributesW(m_path.c_str());
    // A target whose attributes cannot be read counts as no folder and is written as an
    // application.
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    const std::string target = LinkPosixOf(m_path);
    std::string name = Narrow(m_description);
    // With no slash in the target, rfind gives npos, and adding 1 wraps to 0, so the whole text
    // becomes the name.
    if (name.empty()) name = target.substr(target.rfind('/') + 1);
    std::string entry = "[Desktop Entry]\n";
    if (folder) {
      entry += "Type=Link\nURL=" + FileUrl(target) + "\n";
    } else {
      std::string exec = ExecArgument(target);
      // Each token is quoted by itself, then the finished line is escaped once more as an entry
      // value. A backslash in an argument therefore ends up as four: two from ExecArgument, each
      // doubled by EscapeEntryValue.
      for (const CommandLineToken& token : TokenizeCommandLine(m_arguments, false)) exec += " " + ExecArgument(Narrow(token.text));
      entry += "Type=Application\nExec=" + EscapeEntryValue(exec) + "\n";
    }
    entry += "Name=" + EscapeEntryValue(name) + "\n";
    if (!m_description.empty()) entry += "Comment=" + EscapeEntryValue(Narrow(m_description)) + "\n";
    // The desktop gets the target as a stand-by icon, while X-Windows-Icon below keeps m_icon
    // itself, so a link without an icon loads back without one.
    const std::wstring icon = m_icon.empty() ? m_path : m_icon;
    if (!icon.empty()) entry += "Icon=" + EscapeEntryValue(LinkPosixOf(icon)) + "\n";
    entry += "X-Windows-Path=" + EscapeEntryValue(Narrow(m_path)) + "\n";
    entry += "X-Windows-Arguments=" + EscapeEntryValue(Narrow(m_arguments)) + "\n";
    entry += "X-Windows-Icon=" + EscapeEntryValue(Narrow(m_icon)) + "," + std::to_string(m_iconIndex) + "\n";
    entry += "X-Windows-ShowCmd=" + std::to_string(m_showCmd) + "\n";
    return entry;
  }

  // Starts at 1 for the caller of CreateShellLink, who must call Release to free the object.
  ULONG m_references = 1;
  std::wstring m_path, m_arguments, m_description, m_icon, m_file;
  int m_iconIndex = 0;
  int m_showCmd = SW_SHOWNORMAL;
};

HRESULT LinkFile::Save(LPCWSTR fileName, BOOL remember) {
  if (!fileName) return E_INVALIDARG;
  return m_link->Save(fileName, remember != FALSE);
}

HRESULT LinkFile::Load(LPCWSTR fileName, DWORD) {
  if (!fileName) return E_INVALIDARG;
  return m_link->Load(fileName);
}

ULONG LinkFile::Release() {
  // May delete the link, so m_link must not be used afterwards. The LinkFile has no count of its
  // own: one Release ends it.
  m_link->Release();
  delete this;
  return 0;
}

}  // namespace
}  // namespace platform

HRESULT CreateShellLink(IShellLinkW** link) {
  if (!link) return E_POINTER;
  *link = new platform::ShellLink();
  return S_OK;
}
