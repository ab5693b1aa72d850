// The main of every test program: the whole process runs inside a sandbox, so even a test without
// a fixture of its own never touches the real home folder or "/".
#include <gtest/gtest.h>

#include "Sandbox.h"
#include "win_message.h"

namespace {

// A test that ends its object under test the way the program ends (a quit posted to the thread) leaves
// that quit in the thread's queue; the next test's modal dialogs would end on it at once.
class LeftoverQuitDropper : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    MSG quit{};
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && quit.message == WM_QUIT) {
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new LeftoverQuitDropper);
  tarvo::test::Sandbox processSandbox;
  return RUN_ALL_TESTS();
}
