// CPrintServices: the service family "printfile". The server has a file printed on the PC: the request
// (srv_req_print_file) names the server's file id, the document's name and who sent it. The family has
// the file inbox download the file, moves it to the document's name (its last component only, in a
// folder of its own beside the download, so it never leaves the agent's data folder nor replaces a file
// there), hands it to the shell's "print" verb or, for a PDF, to the registered reader, answers the
// server, and then deletes the printed file and its folder.
//
// What the server may print: only documents whose type is on the allow-list (PDF, PostScript, plain
// text, the common picture types); any other name is refused before the download. Printing needs
// "print_enable" and "remote_access_enable"; a process that runs the service alone downloads the file
// but does not print it. A download that fails, or that the inbox refuses, is answered with cl_error
// and the request is dropped.
//
// Threads: the request on the inbound processing thread, the print step on the thread the inbox
// finishes the transfer on. The pending requests are guarded by the family's lock, which is never held
// while printing; a print step in progress holds the print lock, which the destructor waits for.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Core/CSLockable.h"
#include "protocol/FileInboxRequest.h"
#include "protocol/ProtocolHandlerBase.h"

class CPrintServices : public CProtocolHandlerBase, public IFileInboxNotification, public CSLockable {
 public:
  explicit CPrintServices(IProtocolDispatcherInterfaceCallback* dispatcher);
  // Waits for a print step in progress.
  ~CPrintServices() override;

  // srv_req_print_file (73); no error handler.
  void RegisterHandlers() override;

  // IFileInboxNotification: the print step; a failed download is answered "Print Failed;download failed".
  void OnFileTransferComplete(CFileInboxTransfer& transfer, bool* keepFile) override;
  void OnFileTransferFailed(CFileInboxTransfer& transfer, uint64_t bytesReceived, bool* keepFile) override;

  // The pending requests by message id; a missing id gives an empty text.
  void RememberRequest(int32_t messageId, const std::wstring& payload);
  std::wstring TakeRequest(int32_t messageId);

  bool OnPrintRequest(CTarvoMessage& message);

  // The shell's "print" verb on the file: true when the shell's result is above 32.
  bool PrintWithShell(const std::wstring& path);
  // The registered reader's program: HKLM "Software\Adobe\Acrobat\Exe", else the install path of
  // versions 8 down to 4 under HKCU followed by "\AcroRd32.exe"; may be empty or name no file.
  static std::wstring FindAcrobatReader();
  // A ".pdf" (in any case) through the reader started with "/p /h" and the quoted path; waits for the
  // reader to end (a bounded while) so that the file can be deleted afterwards.
  bool PrintWithAcrobat(const std::wstring& path);

  // The last component of the server's document name ("..\d\name.pdf" gives "name.pdf"); empty when
  // that component is no plain file name or its type is not on the allow-list.
  static std::wstring PrintableName(const std::wstring& filename);

 private:
  class c_m_SrvReqPrint : public IProtocolHandler {
   public:
    explicit c_m_SrvReqPrint(CPrintServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override { return m_pFamily->OnPrintRequest(message); }

   private:
    CPrintServices* m_pFamily;
  };

  // Moves the download to its document name, prints it, answers and removes what it made.
  void PrintDownloadedFile(int32_t messageId, const std::wstring& downloaded);

  std::map<int32_t, std::wstring> m_requests;  // pending payloads by message id, under the family's lock
  CSLockable m_printLock;                      // held by a print step in progress
  c_m_SrvReqPrint m_print{this};
};
