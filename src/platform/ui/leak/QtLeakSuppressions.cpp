// Compiled into the programs that open windows (the agent program and the tests of windows) of a
// checking build with the leak checker, not into the layer's library: the leak checker is told
// to ignore the few blocks fontconfig keeps for the life of the process (its font cache, which the
// font database of the UI layer's lasting application object holds until exit and never frees).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
