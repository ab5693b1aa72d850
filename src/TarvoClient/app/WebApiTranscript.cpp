/*
 * Collects the calls of one operation, masking URLs and responses as they arrive, and on
 * destruction may write them to an XML file, zip it and upload the archive. SetUrl begins a call
 * and closes the one before, so a call's response and error code must be set after its URL and
 * before the next. The agent object at the end hands such transcripts to the web-API commands.
 */
#include "app/WebApiTranscript.h"

#include <algorithm>

#include "Core/FileTools.h"
#include "Core/LongPath.h"
#include "Core/Secrets.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XmlWriter.h"
#include "app/CrashLogServer.h"
#include "app/MyFTP.h"
#include "app/SystemServices.h"
#include "config/TarvoClientSettings.h"
#include "config/WebServices.h"
#include "win_zip.h"

CWebApiTrascript::CWebApiTrascript() { Reset(); }

CWebApiTrascript::~CWebApiTrascript() { UploadIfNeeded(); }

void CWebApiTrascript::Reset() {
  m_user = L"Unkown";
  m_highestError = 0;
  m_uploadRequested = false;
  m_completed.clear();
  m_current = WebApiTranscriptEntry();
  RebuildText();
}

void CWebApiTrascript::SetUser(const std::wstring& user) { m_user = user; }

void CWebApiTrascript::SetUrl(const std::string& url) {
  // Must run before the new URL is stored, or the previous call would be overwritten. After URL A,
  // code 5 and URL B, A is completed with code 5 and B is current with code 0, while the highest
  // error stays 5.
  CompleteCurrent();
  m_current.url = MaskWebApiUrl(url);
  RebuildText();
}

void CWebApiTrascript::SetResponse(const std::string& response) {
  m_current.response = WebServices::MaskCredentialElements(response);
  RebuildText();
}

void CWebApiTrascript::SetErrorCode(int32_t code) {
  m_current.errorCode = code;
  // Compared as unsigned: -1 becomes 4294967295, so a later 500 does not replace it.
  m_highestError = std::max(m_highestError, static_cast<uint32_t>(code));
  RebuildText();
}

std::wstring CWebApiTrascript::GetText() {
  if (m_text.empty()) RebuildText();
  return m_text;
}

void CWebApiTrascript::CompleteCurrent() {
  // A code or response set before any URL stays in the current entry and goes with the next URL.
  // m_text is not rebuilt here, so after Save GetText still shows the last call.
  if (m_current.url.empty()) return;
  m_completed.push_back(m_current);
  m_current = WebApiTranscriptEntry();
}

void CWebApiTrascript::RebuildText() {
  m_text = _S2W(m_current.url) + L"\n\nErrorCode: " + std::to_wstring(m_current.errorCode) + L"\n\nResponse: " +
           _S2W(m_current.response);
}

std::wstring CWebApiTrascript::GetFilePath() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return (settings ? settings->GetConfigFolder() : std::wstring()) + L"\\webapi.transcript.xml";
}

bool CWebApiTrascript::Save() {
  CompleteCurrent();
  const std::wstring path = GetFilePath();
  // Deleted before the test for calls, so that no earlier transcript remains when there is nothing
  // to write, and the existence test at the end speaks of the new file.
  DeleteOwnerOnlyFile(path);
  if (m_completed.empty()) return false;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  {
    CUtf8Stream out(path, L"w+", CUtf8Stream::kOwnerOnly);
    CXmlWriter xml(out, false, false);
    xml.StartElement(L"transcript", false);
    xml.WriteAttribute(L"debug", settings && settings->IsDebug() ? L"true" : L"false");
    // Cast back to signed first, so that 4294967295 is written as the -1 it came from.
    xml.WriteAttribute(L"error", static_cast<int64_t>(static_cast<int32_t>(m_highestError)));
    xml.CloseStartTag();
    for (const WebApiTranscriptEntry& entry : m_completed) {
      xml.StartElement(L"completedItem", false);
      xml.WriteAttribute(L"errorCode", static_cast<int64_t>(entry.errorCode));
      xml.CloseStartTag();
      xml.StartElement(L"url", true);
      xml.WriteText(XmlEscape(entry.url));
      xml.EndElement();
      xml.StartElement(L"xml", true);
      xml.WriteText(XmlEscape(entry.response));
      xml.EndElement();
      xml.EndElement();
    }
    xml.EndElement();
    out.Close();
  }
  return FileExistsLong(path);
}

void CWebApiTrascript::UploadIfNeeded() {
  if (m_highestError == 0) return;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  // In debug mode a failed operation is sent without a request; without an error even a request
  // sends nothing.
  if (!m_uploadRequested && !(settings && settings->IsDebug())) return;
  if (!Save()) return;
  const std::wstring path = GetFilePath();
  const std::wstring archive = path + L".zip";
  const CrashLogServer server = CrashLogServer::FromSettings();
  // The transcript is saved by now, so without a usable server the XML file stays in the folder.
  if (!server.CanUpload()) return;
  ZipArchiveW zip(archive);
  zip.AddFiles(path);
  zip.SetPassword(server.archivePassword);
  zip.Compress();
  DeleteOwnerOnlyFile(path);

  // The remote name carries the user label and a time, unlike the fixed local name, so that
  // uploads of different users and moments stay apart.
  FtpUploadTarget target{CrashLogFolders(), L"!_" + LabelForFileName(m_user) + L"_" + SecondsText() + L".zip"};
  target.folders.push_back(L"webapi");
  CMyFTP ftp;
  // A failed connection keeps the archive, as a failed upload does.
  if (!ftp.Connect(server.host, server.user, server.password, server.port)) return;
  bool sent = ftp.Upload(archive, target);
  ftp.Logoff();
  if (sent) DeleteOwnerOnlyFile(archive);
}

namespace {

class RunningWebApiAgent : public IWebApiAgent {
 public:
  std::wstring GetClientRcId() override {
    CServiceEngineBase* client = g_ClientEngine();
    return client ? client->GetRcId() : std::wstring();
  }
  CTarvoScoreboard* GetClientScoreboard() override { return g_ClientEngineScoreboard(); }
  // The caller owns the transcript, and destroying it triggers the decision about the upload.
  std::unique_ptr<IWebApiTranscriptRecorder> NewTranscript() override { return std::make_unique<CWebApiTrascript>(); }
};
// Has static lifetime because SetWebApiAgent receives its address and the agent stays installed.
RunningWebApiAgent g_runningWebApiAgent;

}  // namespace

void InstallWebApiAgent() { SetWebApiAgent(&g_runningWebApiAgent); }
