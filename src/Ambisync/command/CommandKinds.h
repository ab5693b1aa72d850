// The command kinds the factory knows, by their name texts (the address is the kind's identity).
//
// The kinds' own steps are not built yet: apart from the tests given here, each kind is a stand-in
// whose test answers "not needed" and whose step finishes the command.
#pragma once

namespace tarvo::sync::kinds {

extern const char ConflictResolveCommand[];
extern const char RecoveryCheckCommand[];
extern const char CreateFolderCommand[];
extern const char CreateFolderRequest[];
extern const char DeleteFileRequest[];
extern const char DeleteFolderRequest[];
extern const char DeleteProjectCommand[];
extern const char DeleteItemCommand[];
extern const char DownloadFile[];
extern const char DownloadRequest[];
extern const char LockFileRequest[];
extern const char RenameItemNotification[];
extern const char RequestRenameRequest[];
extern const char RequestFileInfo[];
extern const char UploadFileCommand[];

}  // namespace tarvo::sync::kinds
