// CScoreboardParameterList is a CParameterList that travels as a scoreboard notification: the carrier of
// every named notification and request (its parameter "name" is the notification's name) and of the data
// of the engines' pipe requests. Below the envelope's "object" element it writes
//
//   <params><name>request.hard_connect</name>LF<reason>a&lt;b</reason>LF</params>LF
//
// one element per parameter in name order (none for the empty name), tag names unchanged, values
// XML-escaped. Its type name is "CParameterList". CParameterList's own form (root "request") is not used
// for notifications.
//
//   CScoreboardParameterList list;
//   list.SetString(L"name", L"request.agent.exit");
//   list.SetString(L"reason", reason);
//   scoreboard.PostNotification(&list);   // written out now; the list may go at once
#pragma once

#include <string>

#include "Core/ParameterList.h"
#include "scoreboard/ScoreboardNotification.h"

class CScoreboardParameterList : public CParameterList, public CStreamableScoreboardNotification {
 public:
  CScoreboardParameterList();
  CScoreboardParameterList(const CScoreboardParameterList&) = default;
  CScoreboardParameterList& operator=(const CScoreboardParameterList&) = default;
  ~CScoreboardParameterList() override;

  std::wstring GetTypeName() const override { return m_TypeName; }
  // The parameter "name"; "" when it is missing.
  std::wstring GetName() const override;
  void WriteXml(CXmlWriter& writer) override;
  // Sets every child element of the first child element "params" (tag name to text; a later one wins;
  // other nodes, text directly inside "params" among them, are left out) and keeps the parameters it
  // does not name. False, changing nothing, without "params".
  bool ReadXml(const XMLElement& element) override;

 private:
  std::wstring m_TypeName;
};
