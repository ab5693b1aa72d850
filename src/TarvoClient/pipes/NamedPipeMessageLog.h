// The last messages of an engine's pipe link, both ways, for the user interface and diagnostics: at
// most 200 entries, the oldest dropped first. Credentials never enter it: the value of a "$ScoreChanged"
// for the score "agent.key" (or a secret setting), the key of an "agentSetup" request and any secret
// setting a request's parameters carry are masked, found in the parsed message as the dispatcher and the
// handlers read it; so are the credential values the reports carry (the settings' "prop" elements, the
// network configuration's proxy passwords: MaskCredentialsInXmlText).
// Every operation takes the log's lock; the client adds from any thread, the dispatcher from the
// listener, the user interface drains.
#pragma once

#include <deque>
#include <string>

#include "Core/CSLockable.h"

class CXmlWriter;

class CNamedPipeMessageLog : public CSLockable {
 public:
  // maxItems 0 is reported as a failed check.
  explicit CNamedPipeMessageLog(unsigned maxItems = 200);
  virtual ~CNamedPipeMessageLog();

  // label: the request's name for outgoing requests (the peer's address for a text sent as it is), the
  // request name for incoming requests, "raw" for incoming control messages.
  void Add(bool incoming, const std::wstring& label, const std::string& text);
  // Moves the oldest entry into the out arguments; false when there is none.
  bool PopOldest(bool& incoming, std::wstring& label, std::string& text);
  // Each entry, oldest first, as an element "in" or "out" holding its text as XML (the label is not
  // written).
  void WriteXml(CXmlWriter& writer);

  const unsigned m_MaxItems;

 private:
  struct Entry {
    bool incoming;
    std::wstring label;
    std::string text;
  };
  std::deque<Entry> m_entries;  // under the lock, oldest first
};

// The message with the credentials it may carry masked (see above): a message whose parameters carry
// one is recorded as the XML library writes the parsed request back (no declaration), its credential
// elements holding the mask; a text that does not parse is cut at the first tag that could hold one;
// then the reports' credential values are masked where they stand; other messages unchanged.
std::string MaskPipeCredentials(const std::string& text);
