// The crash-log server that diagnostic archives (crash packages, web-API transcripts) are uploaded to,
// and the names those uploads share. Host, user and password of the server and the password of the
// archives are settings of the agent; none of them is ever written to a log.
//
//   CrashLogServer server = CrashLogServer::FromSettings();
//   FtpUploadTarget target{CrashLogFolders(), label + L"_" + SecondsText() + L".zip"};
#pragma once

#include <string>
#include <vector>

#include "win_types.h"

struct CrashLogServer {
  std::wstring host;  // empty: no server is configured, every logon fails
  WORD port = 21;
  std::wstring user;
  std::wstring password;
  std::wstring archivePassword;

  // The host, the password and the archive password from the agent's registry values "CrashLogServer"
  // ("host" or "host:port"), "CrashLogPassword" and "CrashLogArchivePassword", written by the
  // installation, else the build's TARVO_CRASHLOG_HOST, TARVO_CRASHLOG_PASSWORD and
  // TARVO_CRASHLOG_ARCHIVE_PASSWORD (empty unless the build sets them); the user is the build's
  // TARVO_CRASHLOG_USER.
  static CrashLogServer FromSettings();
  // Archives go to the server only under a password: FTP carries them in the clear.
  bool CanUpload() const { return !host.empty() && !archivePassword.empty(); }
};

// "crashlogs", "win", the program's version and build ("4.3.0.55") and the brand's short product name
// with doubled ampersands reduced: the remote folders of every diagnostic upload, top down.
std::vector<std::wstring> CrashLogFolders();

// The current seconds since 1970 as the signed decimal of their low 32 bits: the stamp in the names of
// packages and archives.
std::wstring SecondsText();

// The label with every character a file name cannot hold ("\\/:*?\"<>|" and control characters)
// made "_": a user label becomes part of archive names here and on the server.
std::wstring LabelForFileName(const std::wstring& label);
