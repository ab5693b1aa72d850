// The service families that answer the server, as the protocol dispatcher creates them (each with the
// key it is kept under). Each family is still a placeholder that registers the handlers and error
// handlers of the message types it serves: its handler answers a server request with cl_error
// "NOT_YET_IMPLEMENTED" under the request's id (and leaves any other message alone), and its error
// handler declines every answer, so the session's general handling sees it.
#pragma once

#include <cstdint>
#include <vector>

#include "ProtocolHandlerBase.h"

class CPlaceholderServices : public CProtocolHandlerBase {
 public:
  // The types whose messages the family handles, and the types of its requests whose srv_ok / srv_error
  // it is to be told of.
  CPlaceholderServices(IProtocolDispatcherInterfaceCallback* dispatcher, std::vector<int32_t> handledTypes,
                       std::vector<int32_t> requestTypes);
  void RegisterHandlers() override;

 private:
  class c_m_NotImplemented : public IProtocolHandler {
   public:
    explicit c_m_NotImplemented(CProtocolHandlerBase* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override;

   private:
    CProtocolHandlerBase* m_pFamily;  // the enclosing family
  };
  class c_m_Declined : public IProtocolErrorHandler {
   public:
    bool HandleOk(CTarvoMessage&, const CMessageEnvelope&) override { return false; }
    bool HandleError(CTarvoMessage&, const CMessageEnvelope&) override { return false; }
  };

  std::vector<int32_t> m_handledTypes;
  std::vector<int32_t> m_requestTypes;
  c_m_NotImplemented m_handler{this};
  c_m_Declined m_errorHandler;
};

// Session and account services.
// Kept under "commconfig".
class CCommConfigServices : public CPlaceholderServices {
 public:
  explicit CCommConfigServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};
// Kept under "configuration".
class CConfigurationServices : public CPlaceholderServices {
 public:
  explicit CConfigurationServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};
// Kept under "ping".
class CPingServices : public CPlaceholderServices {
 public:
  explicit CPingServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};
// Kept under "messaging".
class CMessageServices : public CPlaceholderServices {
 public:
  explicit CMessageServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};
// Kept under "bandwidth".
class CBandwidthProtocolServices : public CPlaceholderServices {
 public:
  explicit CBandwidthProtocolServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};
// Kept under "support".
class CSupportServices : public CPlaceholderServices {
 public:
  explicit CSupportServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};
// Kept under "upgrade".
class CUpgradeServices : public CPlaceholderServices {
 public:
  explicit CUpgradeServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};
// Kept under "premium".
class CPremiumServices : public CPlaceholderServices {
 public:
  explicit CPremiumServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};

// File services.
// Kept under "fileInbox".
class CFileInbox : public CPlaceholderServices {
 public:
  explicit CFileInbox(IProtocolDispatcherInterfaceCallback* dispatcher);
};
// Kept under "fileServices".
class CFileServices : public CPlaceholderServices {
 public:
  explicit CFileServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};
// Kept under "image".
class CImageServices : public CPlaceholderServices {
 public:
  explicit CImageServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};
// Kept under "printfile".
class CPrintServices : public CPlaceholderServices {
 public:
  explicit CPrintServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};
// Kept under "thumbnail".
class CThumbnailServices : public CPlaceholderServices {
 public:
  explicit CThumbnailServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};
// Kept under "transferfile".
class CTransferServices : public CPlaceholderServices {
 public:
  explicit CTransferServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};
// Kept under "folder".
class CFolderServices : public CPlaceholderServices {
 public:
  explicit CFolderServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};

// Backup data services.
// Kept under "bookmarks".
class CBookmarkServices : public CPlaceholderServices {
 public:
  explicit CBookmarkServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};
// Kept under "restore".
class CRestoreServices : public CPlaceholderServices {
 public:
  explicit CRestoreServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};
// Kept under "storage". Its timer tick lets the session controller decide whether shares are to be
// reported (CServerStorageHandler::VerifySendShareInfo).
class CStorageServices : public CPlaceholderServices {
 public:
  explicit CStorageServices(IProtocolDispatcherInterfaceCallback* dispatcher);
  void OnTimer() override;
};

// Sync relay and directory services.
// Kept under "Ambisync".
class CAmbisyncServices : public CPlaceholderServices {
 public:
  explicit CAmbisyncServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};
// Kept under "ActiveDirectory".
class CActiveDirectoryServices : public CPlaceholderServices {
 public:
  explicit CActiveDirectoryServices(IProtocolDispatcherInterfaceCallback* dispatcher);
};
