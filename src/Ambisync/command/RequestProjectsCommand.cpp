/*
 * Asks the server for the project list and turns the outcome into one callback. Execute sends the
 * request, or reports kNotConnected at once when the link is down. The answer later arrives in
 * OnCommitResponse or OnErrorResponse, which clear the pending message and finish the command
 * before they call back. A commit is parsed, merged into the database and then completed from the
 * store, so the callback receives the completed entries.
 */
#include "command/RequestProjectsCommand.h"

#include <cstdio>

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/UpdateScheduler.h"
#include "db/SyncDatabase.h"
#include "db/TableRecords.h"
#include "store/SyncStore.h"
#include "windows/XmlDocument.h"

namespace tarvo::sync {

namespace {

// The format has to match Number exactly, because sscanf writes through the pointer: "%lld" for
// long long, "%ld" for long. Text after the digits is ignored, so "12abc" gives 12, while "abc"
// and an empty text give 0.
template <class Number>
Number ReadNumber(const std::string& text, const char* format) {
  Number value = 0;
  if (std::sscanf(text.c_str(), format, &value) != 1) return 0;
  return value;
}

bool IsYes(const std::string& text) { return text == "Y"; }

}  // namespace

void CRequestProjectsCommand::Execute(CCommandContext& context) {
  if (!context.Engine().Scheduler().IsConnected()) {
    SProjectListResponse empty;
    Complete(kNotConnected, empty);
    Finish();
    return;
  }
  SendRequest(context, kRequestType, "cl_sync_req_projects", ParameterMap());
}

void CRequestProjectsCommand::OnCommitResponse(CCommandContext& context, const std::string& response) {
  // Without a pending id the scheduler no longer matches this command to a message, so a repeated
  // answer finds nothing.
  m_MessageId = 0;
  m_WaitUntil = 0;
  Finish();
  SProjectListResponse list;
  const bool read = ParseProjectList(list, response);
  if (read) {
    CSyncDatabase* db = context.Engine().Database();
    CSyncStore* store = context.Engine().Store();
    // A null database or store skips its own step; a list that was read still counts as succeeded.
    if (db != nullptr) CProjectInfo::UpdateProjectList(*db, list.projects);
    if (store != nullptr) store->FillProjectPaths(list.projects);
  }
  Complete(read ? kSucceeded : kInvalidResponse, list);
}

void CRequestProjectsCommand::OnErrorResponse(CCommandContext&, const std::string& response) {
  LogError("Sync project list request failed: " + response);
  m_MessageId = 0;
  m_WaitUntil = 0;
  Finish();
  SProjectListResponse empty;
  Complete(kInvalidResponse, empty);
}

void CRequestProjectsCommand::Complete(int32_t result, SProjectListResponse& list) {
  if (m_Callback) m_Callback(result, list);
}

// Entries are appended to the list. Both false returns come before the first write, so a rejected
// document leaves the list as the caller passed it.
bool CRequestProjectsCommand::ParseProjectList(SProjectListResponse& list, const std::string& text) {
  LogInfo("Sync projects list: " + text);
  const CXmlDocument document = CXmlDocument::Load(text);
  const CXmlElement& root = document.DocumentElement();
  if (!root || root.GetTagName() != "request") return false;
  const CXmlElement parameters = root.GetFirstChild().FindParametersElement();
  if (!parameters) return false;
  for (CXmlElement child = parameters.GetFirstChildElement(); child; child.MoveToNextElement()) {
    const std::string tag = child.GetTagName();
    if (tag == "syncacceptmode") {
      list.acceptMode = ReadNumber<int32_t>(child.GetText(), "%d");
    } else if (tag == "project") {
      SProjectListEntry entry;
      entry.projectId = child.GetAttribute("id");
      entry.name = XmlUnescape(child.GetAttribute("name"));
      entry.owner = XmlUnescape(child.GetAttribute("owner"));
      entry.totalSize = ReadNumber<long long>(child.GetAttribute("totalsize"), "%lld");
      entry.totalFiles = static_cast<int32_t>(ReadNumber<long>(child.GetAttribute("totalfiles"), "%ld"));
      entry.totalFolders = static_cast<int32_t>(ReadNumber<long>(child.GetAttribute("totalfolders"), "%ld"));
      entry.readOnly = IsYes(child.GetAttribute("readonly"));
      entry.subscribed = IsYes(child.GetAttribute("subscribing"));
      entry.known = entry.subscribed;
      entry.outOfQuota = IsYes(child.GetAttribute("outofquota"));
      list.projects.push_back(entry);
    }
  }
  return true;
}

}  // namespace tarvo::sync
