// The table of command words that the program entry chooses its command from. It owns one object of
// every command class, keyed by its word in plain code-unit order (so "console" ... "uri"), plus the
// default command (the interactive agent), which has no word. Built once at the start of the entry and
// destroyed, with every command, at its end.
//
//   CStartupCommandTable table;
//   CStartupCommand* command = table.Select(commandLine);   // never null
//
// Command words are looked for in the command line's tokens: the text is cut at runs of blanks, "-" and
// "/", double-quoted arguments are never searched, and tokens compare without regard to case. When the
// line holds the word "uri", everything after it is the URI and its arguments - data in which no word is
// looked for.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/StartupCommand.h"

class CStartupCommandTable {
 public:
  // Registers every command of the table.
  CStartupCommandTable();
  ~CStartupCommandTable();
  CStartupCommandTable(const CStartupCommandTable&) = delete;
  CStartupCommandTable& operator=(const CStartupCommandTable&) = delete;

  // The command of the first registered word (in map order) that the line's command part holds; the
  // default command when none. Never null.
  CStartupCommand* Select(const std::wstring& commandLine);
  // Whether the command part of the line holds the word as a token (rule above).
  static bool ContainsWord(const std::wstring& word, const std::wstring& commandLine);

  // The registered words in the order they are tried.
  std::vector<std::wstring> Words() const;
  // The command of a word (exact spelling), or null; the default command for an empty word.
  CStartupCommand* Find(const std::wstring& word) const;

 private:
  void Register(const std::wstring& word, CStartupCommand* command);

  std::map<std::wstring, std::unique_ptr<CStartupCommand>> m_commands;
  std::unique_ptr<CStartupCommand> m_default;
};

// The part of the line that may hold command words: the whole line, or, when a token "uri" occurs, the
// line up to the end of the first such token.
std::wstring CommandWordPart(const std::wstring& commandLine);
// The text behind the first token "uri" (leading blanks removed); empty when there is none.
std::wstring TextAfterUriWord(const std::wstring& commandLine);
