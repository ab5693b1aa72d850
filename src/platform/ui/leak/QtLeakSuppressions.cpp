// Compiled into the programs that open windows (the agent program and the tests of windows) of a
// checking build, not into the layer's library.
//
// The leak checker is told to ignore the few blocks fontconfig keeps for the life of the process (its
// font cache, which the font database of the UI layer's lasting application object holds until exit
// and never frees).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// The thread checker does not see Qt's own lock of its event queue (a futex inside the library, which
// is not built for the checker): a message posted from another thread and the interface thread's own
// events, both queued under that lock, would be reported as a race on the queue's memory. Only what
// happens inside the layer's posting calls is ignored; the posted message is made before them and our
// own posters still take the layer's lock one at a time.
extern "C" const char* __tsan_default_suppressions() {
  return "race:PostToDispatcher\n"
         "race:PostToOwnWindow\n";
}
