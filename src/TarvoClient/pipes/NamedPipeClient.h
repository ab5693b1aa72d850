// The sending end of an engine's pipe link: requests to the peer engine's pipe, each written into the
// message log under its name before it goes (a text sent as it is, under the address). A request is the XML document
//   <?xml version="1.0" encoding="utf-8" ?>LF<request name="N"><data>CONTENT</data>LF</request>LF
// whose content is a streamable object's XML or a ready fragment. A request that is not delivered
// after the pipe's ten tries is reported to the error handler.
#pragma once

#include <string>

#include "Core/CSLockable.h"
#include "NamedPipeBase.h"

class IStreamableScoreboardNotification;
class CNamedPipeMessageLog;

class INamedPipeErrorHandler {
 public:
  virtual ~INamedPipeErrorHandler() = default;
  // A request was not delivered after all tries.
  virtual void OnPipeSendFailed() = 0;
};

class CNamedPipeClient : public CNamedPipeBase {
 public:
  // Both not owned.
  CNamedPipeClient(INamedPipeErrorHandler* errorHandler, CNamedPipeMessageLog* messageLog);

  // The peer's pipe path; an empty address is reported as a failed check. Returns true.
  bool SetServerAddress(const std::wstring& address);
  void ClearServerAddress();
  std::wstring GetServerAddress();

  // False at once (the error handler not told) while no address is set; false after telling the
  // error handler when the request was not delivered.
  bool SendRequest(const std::wstring& name, IStreamableScoreboardNotification& object);
  // The fragment is copied unchanged without a leading declaration (nothing when shorter than 3 bytes).
  bool SendRawRequest(const std::wstring& name, const std::string& fragment);

  // Logs the text as outgoing under the address, then sends it.
  bool Send(const std::wstring& address, const std::string& text) override;

 private:
  template <typename WriteContent>
  bool SendDocument(const std::wstring& name, WriteContent writeContent);

  CSLockable m_addressLock;
  std::wstring m_serverAddress;  // under m_addressLock
  INamedPipeErrorHandler* m_errorHandler;
  CNamedPipeMessageLog* m_messageLog;
};
