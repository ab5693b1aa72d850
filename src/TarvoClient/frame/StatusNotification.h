// The one operation through which the main frame hands the status view the command words of a received
// URI that it does not run itself. The view registers itself with the frame when it is set up.
#pragma once

#include <string>

class CStatusNotification {
 public:
  virtual ~CStatusNotification() = default;
  // Carries out the word (any letter case); false when it is none of the view's words. fromLocalUser:
  // typed or clicked in this process's own user interface (a word from a link or another process is not).
  virtual bool OnStatusCommand(const std::wstring& word, bool fromLocalUser) = 0;
};
