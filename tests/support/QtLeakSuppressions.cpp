// Compiled into the test programs that open windows: the leak checker of the checking build is told
// to ignore the few blocks fontconfig keeps for the life of the process (its font cache, which the
// font database of the UI layer's lasting application object holds until exit and never frees).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
