// Console output of the command-line commands. A command that talks to the user opens its console
// first (OpenCommandConsole); PrintLine and PrintSection also log what they print under "CMD", so a
// command that runs without a console still leaves its texts in the log. PrintBanner and texts printed
// directly (the help) reach only the console.
#pragma once

#include <string>

#include "Core/ConsoleWindow.h"

// Prints a line break and the text; logs the text under "CMD".
void PrintLine(const std::wstring& text);
// Prints a message on a line of its own: after a line break when the console's last line is still
// open (PrintLine and PrintSection leave theirs open), and with its own line break. Flushed at once (the
// program may end by a signal). Logs nothing: the caller logs it as it must.
void PrintMessageLine(const std::wstring& text);
// Prints the title between two rules; logs "Starting command:" + title under "CMD".
void PrintSection(const std::wstring& title);
// Prints the long product name, the version, the build date and the title, one a line.
void PrintBanner(const std::wstring& title);
// Prints the prompt to press Enter and reads one character from the standard input.
void WaitForEnter();
