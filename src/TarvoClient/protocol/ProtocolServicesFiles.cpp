// The file families: what they handle, and the requests whose answers they are told of.
#include "ProtocolServices.h"

#include <atomic>

#include "TarvoMessageTypes.h"

namespace {
std::atomic<FileInboxMaker> g_fileInboxMaker{nullptr};
}  // namespace

FileInboxMaker SetFileInboxMaker(FileInboxMaker maker) { return g_fileInboxMaker.exchange(maker); }

IProtocolDispatcherInterface* MakeFileInbox(IProtocolDispatcherInterfaceCallback* dispatcher) {
  if (const FileInboxMaker maker = g_fileInboxMaker.load()) return maker(dispatcher);
  return new CPlaceholderServices(dispatcher, {srv_post_file_chunk}, {});
}

CFileServices::CFileServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher,
                           {srv_req_file, srv_req_file2, srv_req_file_info, srv_req_file_info2, srv_req_file_formatted,
                            srv_req_file_formatted2, srv_delete_item, srv_create_folder, srv_rename_item, srv_copy_item,
                            srv_move_item, srv_cancel_file_req, srv_notify_push_list, srv_notify_excluded_files,
                            srv_req_md5, srv_req_any_file, srv_notify_delta_configuration},
                           {cl_file_push, cl_file}) {}

CImageServices::CImageServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher, {srv_req_image, srv_req_image2}, {}) {}

CPrintServices::CPrintServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher, {srv_req_print_file}, {}) {}

CThumbnailServices::CThumbnailServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher, {srv_req_invalidate_thumbs, srv_req_invalidate_thumbs2}, {cl_thumb, cl_thumb2}) {}

CTransferServices::CTransferServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher, {srv_req_transfer_file}, {}) {}

CFolderServices::CFolderServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher, {srv_req_folder_list}, {}) {}
