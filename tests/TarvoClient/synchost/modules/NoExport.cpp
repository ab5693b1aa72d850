// A library that looks like the sync library but lacks its export.
extern "C" __attribute__((visibility("default"))) int NotTheMainInterface() { return 0; }
