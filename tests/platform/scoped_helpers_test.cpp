// The layer's scoped helpers: a find handle closed once when its scope ends, also by an exception, and
// the last error put back whatever the calls inside the scope set.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Sandbox.h"
#include "windows.h"

namespace {

class ScopedHelpers : public tarvo::test::SandboxTest {};

TEST_F(ScopedHelpers, FindHandleIsClosedOnceWhenItsScopeEnds) {
  WriteFileBytes("d\\a.txt", "a");
  // Counts are compared with this baseline, so handles that were already open don't matter.
  const size_t before = platform::test::OpenHandleCount();
  WIN32_FIND_DATAW data;
  // The raw value is kept outside the scope so that it can be closed a second time once the
  // wrapper is gone; that close must fail.
  HANDLE raw = nullptr;
  {
    platform::ScopedFindHandle found(FindFirstFileW(Win(L"d\\*.txt").c_str(), &data));
    ASSERT_TRUE(found.IsValid());
    raw = found.Get();
    EXPECT_EQ(platform::test::OpenHandleCount(), before + 1);
  }
  EXPECT_EQ(platform::test::OpenHandleCount(), before);
  EXPECT_FALSE(FindClose(raw)) << "already closed";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  EXPECT_THROW(
      {
        platform::ScopedFindHandle found(FindFirstFileW(Win(L"d\\*").c_str(), &data));
        throw std::runtime_error("step failed");
      },
      std::runtime_error);
  EXPECT_EQ(platform::test::OpenHandleCount(), before);

  // The failed search sets ERROR_FILE_NOT_FOUND. Both wrappers then end without a valid handle,
  // and a FindClose on either would replace that code with ERROR_INVALID_HANDLE.
  SetLastError(0);
  {
    platform::ScopedFindHandle missing(FindFirstFileW(Win(L"d\\*.none").c_str(), &data));
    EXPECT_FALSE(missing.IsValid());
    platform::ScopedFindHandle null(nullptr);
    EXPECT_FALSE(null.IsValid());
  }
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "nothing was closed";
}

TEST_F(ScopedHelpers, LastErrorIsPutBackWhenTheScopeEnds) {
  // A marker that differs from the codes set inside the scopes, so finding it again proves a
  // restore.
  SetLastError(1234);
  {
    platform::ScopedLastError keep;
    EXPECT_EQ(keep.Saved(), 1234u);
    EXPECT_EQ(GetFileAttributesW(Win(L"missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(GetLastError(), 1234u);
  try {
    platform::ScopedLastError keep;
    SetLastError(5);
    // Unwinding destroys the guard before the handler runs, so the 5 is already replaced by 1234
    // when the catch block is entered.
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(GetLastError(), 1234u);
}

}  // namespace
