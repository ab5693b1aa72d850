// The shared object as the host loads it: every reference it leaves open must be one that the loading
// executable provides (the Windows layer), so opening it with immediate binding succeeds.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(AmbisyncModule, LoadsWithTheHostsWindowsLayer) {
  void* module = dlopen(AMBISYNC_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  // The library's own functions stay inside it: a host with helpers of the same names never
  // replaces them, and nothing of the library leaks into the host's symbol table.
  EXPECT_EQ(dlsym(module, "_ZN5tarvo9XmlEscapeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"), nullptr);
  dlclose(module);
}

}  // namespace
