// A library whose export cannot make the interface object.
class IAmbisync;
extern "C" __attribute__((visibility("default"))) IAmbisync* GetMainInterface() { return nullptr; }
