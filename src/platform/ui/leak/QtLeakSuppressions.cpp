// Compiled into the programs that open windows (the agent program and the tests of windows) of a
// checking build, not into the layer's library.
//
// The leak checker is told to ignore the few blocks fontconfig keeps for the life of the process (its
// font cache, which the font database of the UI layer's lasting application object holds until exit
// and never frees). The layer fills that database at its start with the checker looking away, so the
// blocks known to stay are not even looked at; this covers any that a later font load leaves. On an X
// display Qt also asks the session's message bus for a notification area and accessibility; libdbus
// keeps the block of a connection attempt that found no bus for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

// The thread checker does not see Qt's own lock of its event queue (a futex inside the library, which
// is not built for the checker): a message posted from another thread and the interface thread's own
// events, both queued under that lock, would be reported as a race on the queue's memory. Only what
// happens inside the layer's posting calls is ignored; the posted message is made before them and our
// own posters still take the layer's lock one at a time.
//
// Nor does it see how Qt's own worker pool hands work over: painting a window of more than some 130,000
// pixels has Qt convert and scale its images in slices on pooled threads, and the memory calls those
// threads make inside the libraries would be reported as races with each other and with the interface
// thread. Only calls made from within Qt's libraries are ignored; the agent calls Qt from the interface
// thread alone.
extern "C" const char* __tsan_default_suppressions() {
  return "race:PostToDispatcher\n"
         "race:PostToOwnWindow\n"
         "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n";
}
