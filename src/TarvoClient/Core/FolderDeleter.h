// CFolderDeleter deletes a file or a whole folder tree, optionally keeping every folder and deleting only
// the files. Read-only files are made writable silently, or - by default - offered to the caller's
// prompt one by one (Yes, No, Cancel). The deleter never follows a symbolic link or mount point: a link
// is removed as itself and what it points to stays, and every step (the tree's top included) is listed,
// changed and removed as reached from the drive's root without following a link on the way, so a folder
// of the tree swapped for a link while the deletion runs takes it nowhere (the step is refused,
// ERROR_ACCESS_DENIED). The first failure stops the work; its code and system text stay in
// errorCode/errorText. One object is used by one thread at a time.
#pragma once

#include <string>

#include "windows.h"

// The question about a read-only file. An interactive front end shows a message box; every other
// caller (service, console, tests) answers without showing anything.
class IReadOnlyPrompt {
 public:
  enum Answer { Yes, No, Cancel, NotShown };
  // text: "<file name> is read olny. Do you want delete it?"; caption "Warning".
  virtual Answer Ask(const std::wstring& text, const std::wstring& caption) = 0;

 protected:
  ~IReadOnlyPrompt() = default;
};

// The answer of a non-interactive caller: No, so the read-only file stays in place.
class CNonInteractivePrompt : public IReadOnlyPrompt {
 public:
  Answer Ask(const std::wstring&, const std::wstring&) override { return No; }
};

// The error carrier inside the deleter, thrown by value; never leaves Delete.
struct CFExeption {
  explicit CFExeption(DWORD code);
  std::wstring text;  // the system's message text for the code, empty when it has none
  DWORD code;         // 0: the user stopped the deletion
};

class CFolderDeleter {
 public:
  CFolderDeleter();

  // Deletes the file or tree at the path; with keepFolders every folder stays. True when the work ended
  // without a failure or by Cancel (errorCode 0); false with errorCode/errorText otherwise.
  bool Delete(const std::wstring& path, bool keepFolders);
  // The prompt for read-only files (borrowed; null restores the non-interactive one).
  void SetPrompt(IReadOnlyPrompt* prompt);

  std::wstring errorText = L"No error";
  DWORD errorCode = 0;
  bool askBeforeReadOnly = true;
  bool skippedSome = false;

 private:
  // attributes: the entry's own, as its listing gave them (INVALID_FILE_ATTRIBUTES: not there).
  void DeleteStep(const std::wstring& path, bool keepFolders, DWORD attributes);
  bool ReadOnlyRule(const std::wstring& path, DWORD attributes);

  CNonInteractivePrompt m_defaultPrompt;
  IReadOnlyPrompt* m_prompt;
};
