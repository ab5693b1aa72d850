// The shell restart tool: restarts the Windows shell so that it loads the shell extension registered
// just before. Its arguments are ignored; it always ends with exit code 0 (the agent learns nothing
// more), its progress lines go to the standard output.
#include "ShellRestart.h"

int main() {
  CShellRestart restart;
  restart.Run();
  return 0;
}
