/*
 * Answers the server's folder list request with an XML document that holds either the drives and a
 * few shortcut folders, when the path is a lone slash or backslash, or the content of one folder.
 * The handler unpacks the parameters, and BuildFolderList writes the document to a temporary file
 * that becomes the payload of the answer, under the request's message id and priority. ListFolder
 * starts a recursion through ListFolderAt, whose levels share one set of visited folder identities
 * and pass on a depth. A folder that cannot be scanned adds no entries and no error text, so the
 * server still gets a document.
 */
#include "services/FolderServices.h"

#include <cwctype>
#include <vector>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/ParameterList.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/VolumeManager.h"
#include "Core/XmlWriter.h"
#include "config/FeatureManager.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "win_file.h"
#include "win_shellfolder.h"
#include "winnetwk.h"
#include "windows.h"

namespace {

constexpr char kFolderListSource[] = "FolderServices";

const wchar_t* DriveTypeText(UINT type) {
  // The order follows the values GetDriveTypeW returns, so entries must not be moved: DRIVE_FIXED
  // is 3 and picks "fixed". A value of 7 or more gives "unknown" instead of reading past the
  // table.
  static const wchar_t* const kTexts[] = {L"unknown", L"no root", L"removable", L"fixed",
                                          L"remote",  L"cdrom",   L"ramdisk"};
  return type < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[type] : L"unknown";
}

// Matches "." and ".." exactly; a name such as ".git" or "..a" is an ordinary entry.
bool IsDotName(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Whether the folder may be chosen for backup: the feature switches of its kind of drive.
const wchar_t* AllowBackup(const std::wstring& folder) { return IsDriveKindEnabled(folder) ? L"true" : L"false"; }

// A drive ("C:", "C:\...") or a share ("\\server\share..."): what names one folder whatever the
// process's current folder is.
bool IsAbsoluteFolderPath(const std::wstring& path) {
  auto separator = [](wchar_t ch) { return ch == L'\\' || ch == L'/'; };
  // "C:" and "C:\Data" pass, but "C:Data" does not, because Windows resolves it against the
  // current folder of that drive.
  if (path.size() >= 2 && path[1] == L':' && std::iswalpha(path[0])) return path.size() == 2 || separator(path[2]);
  return path.size() > 2 && separator(path[0]) && separator(path[1]);
}

// The folder's volume serial and file index; false when it cannot be opened (as the listing reaches it).
bool FolderIdentity(const std::wstring& folder, std::pair<uint32_t, uint64_t>& identity) {
  // Access 0 is enough to query the identity, and full sharing keeps the open from disturbing
  // other users of the folder. Without FILE_FLAG_BACKUP_SEMANTICS Windows opens no directory.
  HANDLE handle = platform::CreateFileBelowW(nullptr, folder.c_str(), 0,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != FALSE;
  CloseHandle(handle);
  if (!known) return false;
  // The file index is unique only within its volume, hence the pair with the serial. The halves
  // are joined as high * 2^32 + low: high 1 and low 5 give 4294967301.
  identity = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
}

}  // namespace

CFolderServices::CFolderServices(IProtocolDispatcherInterfaceCallback* dispatcher) : CProtocolHandlerBase(dispatcher) {}

void CFolderServices::RegisterHandlers() { GetDispatcher()->RegisterHandler(srv_req_folder_list, &m_folderList); }

bool CFolderServices::c_m_SrvReqFolderList::Handle(CTarvoMessage& message) {
  const CParameterList parameters(message.GetPayloadText());
  m_pFamily->BuildFolderList(message.GetMessageId(), parameters.GetString(L"path"),
                             parameters.GetBool(L"include-files"), parameters.GetBool(L"include-subfolders"),
                             message.GetPriority());
  return true;
}

void CFolderServices::BuildFolderList(int32_t messageId, const std::wstring& path, bool includeFiles,
                                      bool includeSubfolders, int32_t priority) {
  const std::wstring fileName = MakeTempFileName(L"folder", L"xml");
  // The answer names the PC's folders and files: the file is the agent's own until it is sent.
  CUtf8Stream stream(fileName, L"w+", CUtf8Stream::kOwnerOnly);
  {
    // The writer works on the stream, so its block ends before the stream is closed, and the file
    // is closed before the message takes it over.
    CXmlWriter xml(stream, false, true);
    xml.StartElement(L"response", false);
    xml.WriteAttribute(L"id", L"cl_resp_folder_list");
    xml.CloseStartTag();
    xml.StartElement(L"path", true);
    xml.WriteText(XmlEscape(path));
    xml.EndElement();
    xml.StartElement(L"values", true);
    // These two spellings must be caught here: ListFolderAt takes neither for an absolute path and
    // would list nothing.
    if (path == L"\\" || path == L"/")
      ListDrives(xml);
    else
      ListFolder(path, includeFiles, includeSubfolders, xml);
    xml.EndElement();
    xml.EndElement();
  }
  stream.Close();

  CTarvoMessage answer(cl_resp_folder_list);
  answer.SetMessageId(messageId);
  answer.SetPriority(priority);
  answer.AssociateTemporaryFile(fileName);
  answer.Validate();
  if (!SendMessage(answer)) DeleteOwnerOnlyFile(fileName);  // nobody will send and delete it
}

void CFolderServices::ListDrives(CXmlWriter& xml) {
  std::vector<wchar_t> roots(10240, 0);
  const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(roots.size()), roots.data());
  // The call returns 0 on failure and the needed size when the buffer is too small. Either way the
  // drives are left out, but the shortcuts below are still written.
  if (length > 0 && length < roots.size()) {
    // The roots lie one after another, each with its terminator, and an empty string ends them:
    // from "C:\" the step is 3 + 1 characters to the next root.
    for (const wchar_t* root = roots.data(); *root; root += std::wcslen(root) + 1) {
      const UINT type = GetDriveTypeW(root);
      std::vector<wchar_t> volumeName(1024, 0), fileSystem(1024, 0);
      DWORD serial = 0, maxComponent = 0, flags = 0;
      // This can fail for a drive without a medium; the drive is then still listed, but without
      // the readonly and unc attributes.
      const bool known = GetVolumeInformationW(root, volumeName.data(), static_cast<DWORD>(volumeName.size()), &serial,
                                               &maxComponent, &flags, fileSystem.data(),
                                               static_cast<DWORD>(fileSystem.size())) != FALSE;
      std::wstring unc;
      if (known && type == DRIVE_REMOTE) {
        std::vector<BYTE> buffer(1500, 0);
        DWORD size = static_cast<DWORD>(buffer.size());
        if (WNetGetUniversalNameW(root, UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size) == NO_ERROR)
          unc = reinterpret_cast<UNIVERSAL_NAME_INFOW*>(buffer.data())->lpUniversalName;
      }
      xml.StartElement(L"volume", false);
      xml.WriteAttribute(L"name", std::wstring(root));
      xml.WriteAttribute(L"type", DriveTypeText(type));
      if (known && (flags & FILE_READ_ONLY_VOLUME)) xml.WriteAttribute(L"readonly", L"1");
      if (!unc.empty()) xml.WriteAttribute(L"unc", unc);
      // A whole drive is reported as not selectable, whatever the feature switches say; shortcuts
      // and folders ask AllowBackup instead.
      xml.WriteAttribute(L"allow_backup", L"false");
      xml.CloseStartTag();
      xml.EndElement();
    }
  }
  WriteShortcut(xml, CSIDL_MYPICTURES, L"My Pictures");
  WriteShortcut(xml, CSIDL_PERSONAL, L"My Documents");
  WriteShortcut(xml, CSIDL_DESKTOP, L"Desktop");
  WriteShortcut(xml, CSIDL_MYMUSIC, L"My Music");
  WriteShortcut(xml, CSIDL_MYVIDEO, L"My Videos");
}

std::wstring CFolderServices::GetSpecialFolderPath(int csidl) {
  std::vector<wchar_t> path(520, 0);
  // FALSE keeps the call from creating a missing folder. A failure gives an empty string, on which
  // WriteShortcut leaves the entry out.
  if (!SHGetSpecialFolderPathW(nullptr, path.data(), csidl, FALSE)) return std::wstring();
  return std::wstring(path.data());
}

void CFolderServices::WriteShortcut(CXmlWriter& xml, int csidl, const std::wstring& label) {
  const std::wstring path = GetSpecialFolderPath(csidl);
  if (path.empty()) return;
  xml.StartElement(L"shortcut", false);
  xml.WriteAttribute(L"name", label);
  xml.WriteAttribute(L"allow_backup", AllowBackup(path));
  xml.CloseStartTag();
  xml.WriteText(XmlEscape(path));
  xml.EndElement();
}

void CFolderServices::ListFolder(const std::wstring& path, bool includeFiles, bool includeSubfolders,
                                 CXmlWriter& xml) {
  VisitedFolders visited;
  std::pair<uint32_t, uint64_t> identity;
  // The starting folder is recorded first, so that a way back to it from below is recognised. If
  // its identity cannot be read, the depth limit still ends the recursion.
  if (FolderIdentity(path, identity)) visited.insert(identity);
  ListFolderAt(path, includeFiles, includeSubfolders, xml, 1, visited);
}

void CFolderServices::ListFolderAt(const std::wstring& path, bool includeFiles, bool includeSubfolders,
                                   CXmlWriter& xml, int depth, VisitedFolders& visited) {
  const std::wstring folder = RemoveTrailingBackslash(path);
  WIN32_FIND_DATAW data;
  // The folder asked for may lie in folders other users can write: it is reached from its drive's root
  // without following a link, as the listings offer none to enter (a folder swapped for a link between
  // two requests is not listed through it).
  platform::ScopedFindHandle scan(IsAbsoluteFolderPath(path)
                                      ? CVolumeManager::Instance().FindFirstFileBelow(L"", folder + L"\\*.*", &data)
                                      : INVALID_HANDLE_VALUE);
  if (!scan.IsValid()) {
    // A path that is not absolute ends here too, since no scan was started for it.
    Check(false, "hScan != INVALID_HANDLE_VALUE", __LINE__, kFolderListSource);
    return;
  }
  do {
    if (IsDotName(data.cFileName)) continue;
    const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!isFolder && !includeFiles) continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) continue;
    // A link is not listed: what it leads to lies elsewhere (possibly above this folder).
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    FolderBrowser::FileInfo info;
    FileInfoFromFindData(data, info);
    const std::wstring name = data.cFileName;
    xml.StartElement(isFolder ? L"folder" : L"file", false);
    xml.WriteAttribute(L"name", name);
    // Only the low 32 bits are written, read as unsigned, so the number is never negative: -1
    // would appear as 4294967295.
    xml.WriteAttribute(L"timestamp", static_cast<int64_t>(static_cast<uint32_t>(info.writeTime)));
    // An empty file has no size attribute, so its absence has to be read as zero.
    if (info.size != 0) xml.WriteAttribute(L"size", static_cast<int64_t>(info.size));
    if (isFolder) {
      const std::wstring child = folder + L"\\" + name;
      xml.WriteAttribute(L"allow_backup", AllowBackup(child));
      xml.CloseStartTag();
      if (includeSubfolders) {
        std::pair<uint32_t, uint64_t> identity;
        const bool known = FolderIdentity(child, identity);
        // The depth is tested before the identity is recorded, so a folder refused as too deep can
        // still be entered by a shorter way later. A folder of unknown identity is entered, with
        // only the depth to bound it. Identities stay in the set after the return, so a folder
        // reachable by two ways has its content listed once, though its element appears both
        // times.
        if (depth >= kMaxDepth) {
          GetLog().Warning(L"Folder list: not entered, deeper than " + std::to_wstring(kMaxDepth) +
                           L" levels: " + child);
        } else if (known && !visited.insert(identity).second) {
          GetLog().Warning(L"Folder list: not entered again (a mount leads back to it): " + child);
        } else {
          // The child's element is still open here, which nests its entries inside it. This
          // level's find handle stays open as well, so one is held per level of depth.
          ListFolderAt(child, includeFiles, includeSubfolders, xml, depth + 1, visited);
        }
      }
    } else {
      xml.CloseStartTag();
    }
    xml.EndElement();
  } while (FindNextFileW(scan.Get(), &data));
}
