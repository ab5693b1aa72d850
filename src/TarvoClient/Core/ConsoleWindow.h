// The process's console: the commands that talk to the user and the debug page's "Console Debug" give
// the process one and bind the standard streams to it.
#pragma once

// Gives the process a console and binds the standard output and input to it, unbuffered; with echoLog
// every later log line is printed as well.
void OpenCommandConsole(bool echoLog);
