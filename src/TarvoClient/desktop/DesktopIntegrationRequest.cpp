/*
 * Turns a pipe message, or a bare item path, into a request that can be queried and answered.
 * Decoded text goes to the message constructor, which parses it at once: the first character picks
 * the branch, and a path found there passes through SetFullPath. That method sets path, folder,
 * name and file information together, so the four agree. Later queries use these stored values and
 * do not read the disk again.
 */
#include "desktop/DesktopIntegrationRequest.h"

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/StringUtil.h"
#include "desktop/OfficePluginMessage.h"

std::wstring CDesktopIntegrationRequest::DecodeMessage(const void* bytes, size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::u16string units;
  units.reserve(count / 2);
  // Each unit is built low byte first, so the bytes 0x41 0x00 give 0x0041, "A". The bound i + 1 <
  // count keeps p[i + 1] inside the buffer when count is odd.
  for (size_t i = 0; i + 1 < count; i += 2) {
    char16_t unit = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return FromUtf16(units);
}

CDesktopIntegrationRequest::CDesktopIntegrationRequest(const std::wstring& message)
    : m_raw(_W2S(message)), m_writer(m_reply, false, false) {
  Parse();
}

// Nothing is parsed here, so the raw text and the command stay empty.
CDesktopIntegrationRequest::CDesktopIntegrationRequest(const std::string& path, IDIFolderHandler* handler)
    : m_writer(m_reply, false, false), m_type(kTypeIconInfo), m_handler(handler) {
  SetFullPath(path);
}

// The writer is bound to this object's own m_reply; copying the other's writer would send output
// into the other request's reply. File information is taken over as it was read, without a new
// look at the disk.
CDesktopIntegrationRequest::CDesktopIntegrationRequest(const CDesktopIntegrationRequest& other)
    : m_raw(other.m_raw),
      m_command(other.m_command),
      m_folder(other.m_folder),
      m_name(other.m_name),
      m_path(other.m_path),
      m_writer(m_reply, false, false),
      m_type(other.m_type),
      m_kind(other.m_kind),
      m_handler(other.m_handler),
      m_fileInfo(other.m_fileInfo),
      m_fileInfoFound(other.m_fileInfoFound),
      m_cacheState(other.m_cacheState),
      m_properties(other.m_properties) {}

void CDesktopIntegrationRequest::Parse() {
  const std::string& t = m_raw;
  if (t.empty()) {
    Check(false, "FALSE", __LINE__, "DesktopIntegrationRequest");
    return;
  }
  switch (t[0]) {
    case '!':
      if (t.size() >= 4 && t[1] == 'g' && t[3] == '|') {
        if (t[2] == 'i')
          m_type = kTypeIconInfo;
        else if (t[2] == 'm')
          m_type = kTypeMenu;
        SetFullPath(t.substr(4));
      } else if (t.size() >= 4 && t[1] == 'c' && t[3] == '|') {
        switch (t[2]) {
          case 'c': m_type = kTypeCopy; break;
          case 'r': m_type = kTypeRename; break;
          case 'm': m_type = kTypeMove; break;
          case 'd': m_type = kTypeDelete; break;
          default: Check(false, "FALSE", __LINE__, "DesktopIntegrationRequest"); break;
        }
        SetFullPath(t.substr(4));
      } else {
        Check(false, "FALSE", __LINE__, "DesktopIntegrationRequest");
      }
      break;
    case '$': {
      size_t bar = t.find('|');
      m_type = kTypeCommand;
      if (bar == std::string::npos) {
        m_command = t.substr(1);
        SetFullPath(std::string());
      } else {
        // The first bar ends the command: in "$open|C:\P" bar is 5, so the four characters from 1
        // give "open" and the path starts at 6. Further bars stay in the path.
        m_command = t.substr(1, bar - 1);
        SetFullPath(t.substr(bar + 1));
      }
      break;
    }
    case '*':
      m_kind = kKindOffice;
      // t refers to m_raw, so from here on it too lacks the "*".
      m_raw = t.substr(1);
      ParseOfficeMessage();
      break;
    case ';':
      if (LogLevelEnabled(3)) LogClient("CDI").Info(L"Shell debug message: " + _S2W(m_raw));
      break;
    default:
      Check(false, "FALSE", __LINE__, "DesktopIntegrationRequest");
      break;
  }
}

void CDesktopIntegrationRequest::ParseOfficeMessage() {
  PluginMessage msg;
  ParsePluginMessage(m_raw, msg);
  for (const auto& [name, value] : msg) m_properties.Set(name, value);
  std::string document = m_properties.Get("documentFullName");
  // Without a document name the path stays empty and the file information stays "not found".
  if (!document.empty()) SetFullPath(document);
}

void CDesktopIntegrationRequest::SplitPath(const std::string& path, std::string& folder, std::string& name) {
  // A single trailing backslash belongs to the name.
  size_t searchEnd = path.size();
  if (searchEnd > 0 && path[searchEnd - 1] == '\\') --searchEnd;
  // For "C:\P\A\" the search starts before the last character and finds the backslash at 4: folder
  // "C:\P", name "A\". For "C:\" it finds none, so the whole text becomes the folder and the name
  // is empty.
  size_t slash = searchEnd == 0 ? std::string::npos : path.rfind('\\', searchEnd - 1);
  if (slash == std::string::npos) {
    folder = path;
    name.clear();
  } else {
    folder = path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

namespace {

// "." and ".." steps are resolved first: "<projects>\P\..\..\Outside\x" names a file outside the
// projects folder, whatever its text begins with.
std::string WithoutDotSteps(const std::string& path) {
  const std::wstring wide = _S2W(path);
  // Paths without dot steps are kept as given; a path that cannot be resolved also comes back
  // unchanged.
  const std::wstring full = HasDotStep(wide) ? GetFullPathLong(wide) : std::wstring();
  return full.empty() ? path : _W2S(full);
}

}  // namespace

std::string CDesktopIntegrationRequest::FolderOf(const std::string& path) {
  std::string folder, name;
  SplitPath(WithoutDotSteps(path), folder, name);
  return folder;
}

void CDesktopIntegrationRequest::SetFullPath(const std::string& path) {
  m_path = WithoutDotSteps(path);
  SplitPath(m_path, m_folder, m_name);
  // Cleared first so that nothing of a previous path's information remains if the lookup fails.
  m_fileInfo = FolderBrowser::FileInfo();
  m_fileInfoFound = FolderBrowser::GetFileInfo(m_fileInfo, GetFullPathW());
}

std::string CDesktopIntegrationRequest::GetFullPath() const {
  // Reverses SplitPath: a path without a separating backslash has an empty name and must not gain
  // a backslash here.
  return m_name.empty() ? m_folder : m_folder + "\\" + m_name;
}

std::wstring CDesktopIntegrationRequest::GetFullPathW() const { return _S2W(GetFullPath()); }

bool CDesktopIntegrationRequest::IsFolderItem() const {
  return m_fileInfoFound && (m_fileInfo.attributes & 0x10) != 0;
}

bool CDesktopIntegrationRequest::IsHiddenOrSystem() const {
  return m_fileInfoFound && (m_fileInfo.attributes & 0x6) != 0;
}

// Writes to the stream directly, past m_writer, so the text lands wherever the reply stands at
// that moment. It is passed as a C string and ends at its first NUL.
void CDesktopIntegrationRequest::AppendReply(const std::string& text) { m_reply.WriteRaw(text.c_str()); }
