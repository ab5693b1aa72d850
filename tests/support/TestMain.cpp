// The main of every test program: the whole process runs inside a sandbox, so even a test without
// a fixture of its own never touches the real home folder or "/".
#include <gtest/gtest.h>

#include "Sandbox.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tarvo::test::Sandbox processSandbox;
  return RUN_ALL_TESTS();
}
