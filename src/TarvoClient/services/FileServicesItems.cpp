// The file services' item operations: delete, create folder, rename, copy and move. Every path goes
// through CheckRemotePath (a change: remote access on, canonical, never a volume root) first.
#include <vector>

#include "Core/FileTools.h"
#include "Core/LongPath.h"
#include "Core/ParameterList.h"
#include "protocol/TarvoMessage.h"
#include "services/FileServices.h"
#include "services/RemoteAccess.h"
#include "shellapi.h"
#include "shlobj.h"
#include "win_file.h"

namespace {

// The paths of the parameters as the policy allows them; false with the refusal's error text.
bool AllowedPaths(const CTarvoMessage& message, std::initializer_list<const wchar_t*> names,
                  std::vector<std::wstring>& paths, std::wstring& errorText) {
  const CParameterList parameters(message.GetPayloadText());
  for (const wchar_t* name : names) {
    const RemotePath path = CheckRemotePath(parameters.GetString(name), RemotePathUse::kChange);
    if (path.verdict == RemotePath::kRefused) {
      errorText = path.error;
      return false;
    }
    paths.push_back(path.path);  // empty for an empty parameter: it does not exist
  }
  return true;
}

bool Exists(const std::wstring& path) { return !path.empty() && FileExistsLong(path); }

}  // namespace

void CFileServices::AnswerOperation(const CTarvoMessage& message, bool ok, const std::wstring& errorText) {
  if (ok) {
    SendOk(message.GetMessageId(), L"");
  } else {
    SendError(errorText, message.GetMessageId());
  }
}

void CFileServices::OnDeleteItem(CTarvoMessage& message) {
  std::vector<std::wstring> paths;
  std::wstring error;
  const bool ok = AllowedPaths(message, {L"itemname"}, paths, error) && DeleteItem(paths[0], error);
  AnswerOperation(message, ok, error);
}

void CFileServices::OnCreateFolder(CTarvoMessage& message) {
  std::vector<std::wstring> paths;
  std::wstring error;
  const bool ok = AllowedPaths(message, {L"folder"}, paths, error) && CreateFolder(paths[0], error);
  AnswerOperation(message, ok, error);
}

void CFileServices::OnRenameItem(CTarvoMessage& message) {
  std::vector<std::wstring> paths;
  std::wstring error;
  const bool ok = AllowedPaths(message, {L"srcitem", L"dstitem"}, paths, error) && RenameItem(paths[0], paths[1], error);
  AnswerOperation(message, ok, error);
}

void CFileServices::OnCopyItem(CTarvoMessage& message) {
  std::vector<std::wstring> paths;
  std::wstring error;
  const bool ok = AllowedPaths(message, {L"srcItem", L"dstItem"}, paths, error) && CopyItem(paths[0], paths[1], error);
  AnswerOperation(message, ok, error);
}

void CFileServices::OnMoveItem(CTarvoMessage& message) {
  std::vector<std::wstring> paths;
  std::wstring error;
  const bool ok = AllowedPaths(message, {L"srcItem", L"dstItem"}, paths, error) && RenameItem(paths[0], paths[1], error);
  AnswerOperation(message, ok, error);
}

bool CFileServices::DeleteItem(const std::wstring& path, std::wstring& errorText) {
  if (!Exists(path)) {
    errorText = L"FILE_NOT_FOUND";
    return false;
  }
  // The shell's list: the path, its terminator and the list's own; no length limit.
  std::wstring list = LayerPath(path);
  list.push_back(L'\0');
  list.push_back(L'\0');
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = list.c_str();
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
  // The checked path has no link on its way: it is reached from its drive's root without following one,
  // so that a folder swapped for a link since the check is neither gone through nor emptied.
  const int result = platform::SHFileOperationBelowW(nullptr, &operation);
  switch (result) {
    case 0:
      if (!Exists(path)) return true;
      errorText = L"FILE_EXISTS";
      return false;
    case 116:
    case 120:
    case 134:
    case 135:
    case 136:
      errorText = L"PERMISSION_NOT_ALLOWED";
      return false;
    case 124:
      errorText = L"RESOURCE_UNAVAILABLE";
      return false;
    default:
      errorText = L"SH_ERROR(" + std::to_wstring(result) + L")";
      return false;
  }
}

bool CFileServices::CreateFolder(const std::wstring& path, std::wstring& errorText) {
  if (Exists(path)) {
    errorText = L"FILE_EXISTS";
    return false;
  }
  if (path.empty()) {
    errorText = MapWindowsError(ERROR_BAD_PATHNAME);
    return false;
  }
  // The checked path has no link on its way: each folder is made in the one above it as held open, so
  // that one swapped for a link since the check is not gone through.
  if (!platform::CreateFoldersBelowW(nullptr, LayerPath(path).c_str())) {
    const DWORD code = GetLastError();
    errorText = MapWindowsError(code == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : code);  // a file on the way
    return false;
  }
  if (Exists(path)) return true;
  errorText = MapLastError();
  return false;
}

namespace {

// A rename or copy needs its source and no item under the target's name; the target's folders are made.
bool PrepareTarget(const std::wstring& source, const std::wstring& destination, std::wstring& errorText) {
  if (!Exists(source)) {
    errorText = L"FILE_NOT_FOUND";
    return false;
  }
  if (Exists(destination)) {
    errorText = L"FILE_EXISTS";
    return false;
  }
  // Made as the change itself reaches them: without following a link on the way.
  (void)CreateFolderForFileBelow(destination);
  return true;
}

}  // namespace

bool CFileServices::RenameItem(const std::wstring& source, const std::wstring& destination, std::wstring& errorText) {
  if (!PrepareTarget(source, destination, errorText)) return false;
  // Both names' folders are reached without following a link, so that one swapped for a link since
  // the check moves nothing through it. Another volume takes a copy of a file.
  BOOL moved = platform::MoveFileExBelowW(nullptr, LayerPath(source).c_str(), LayerPath(destination).c_str(),
                                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!moved && GetLastError() == ERROR_NOT_SAME_DEVICE)
    moved = platform::MoveFileBelowW(LayerPath(source).c_str(), nullptr, LayerPath(destination).c_str());
  if (moved && Exists(destination)) return true;
  errorText = MapLastError();
  return false;
}

bool CFileServices::CopyItem(const std::wstring& source, const std::wstring& destination, std::wstring& errorText) {
  if (!PrepareTarget(source, destination, errorText)) return false;
  // Both names are reached from their drive's root without following a link, and a name that appeared
  // at the destination since the check is never written over: a file or folder swapped for a link since
  // then is neither read nor written through it.
  if (platform::CopyFileBelowW(nullptr, LayerPath(source).c_str(), LayerPath(destination).c_str()) &&
      Exists(destination))
    return true;
  errorText = MapLastError();
  return false;
}
