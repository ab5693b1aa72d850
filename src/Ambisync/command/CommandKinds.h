// The command kinds the factory knows, by their name texts (the address is the kind's identity).
//
// Each kind's test states when a command of the kind must exist for an item (its row's type, status,
// flags and nullable columns; a few ask the store, the scheduler or the item's lock row). The conflict
// kind renames a conflicting local item aside (CConflictResolver); the local deletions are
// DeleteItemCommand.h's, the server's deletions ServerDeleteCommands.h's, the downloads
// DownloadFileRequest.h's and DownloadRequestCommand.h's, the server's new folders
// CreateFolderRequest.h's and the locks applied to files LockCommands.h's; the other kinds have their
// own headers under command/.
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
