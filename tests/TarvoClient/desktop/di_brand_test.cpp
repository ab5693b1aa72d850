// The engine under a brand that switches the desktop integration off (feature 18): no pipe, nothing
// claimed, loaded or refreshed; and under the same brand with the feature off, the pipe is there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "../config/BrandedClientTestSupport.h"
#include "DiTestSupport.h"
#include "WaitUntil.h"
#include "config/DesktopIntegrationServices.h"
#include "desktop/DesktopIntegrationHandler.h"
#include "win_pipe.h"

namespace tarvo::test {
namespace {

// Claims everything; counts what it was asked.
class CountingHandler : public CDesktopIntegrationFolderHandler {
 public:
  explicit CountingHandler(CDesktopIntegrationHandler& engine) : CDesktopIntegrationFolderHandler(engine) {}
  std::wstring GetName() override { return L"Ambisync"; }
  bool IsManagedPath(const std::string&) override { return true; }
  bool ClaimRequest(CDesktopIntegrationRequest& request) override {
    ++calls;
    request.SetHandler(this);
    return true;
  }
  void RequestItemStatus(CDesktopIntegrationRequest&) override { ++calls; }
  // Not counted in calls: a reply built here shows up as the answer element in the text
  // AnswerMessage returns.
  void BuildFileInfoReply(CDesktopIntegrationRequest& request) override { request.AppendReply("<answer/>"); }
  void ExecuteCommand(CDesktopIntegrationRequest&) override { ++calls; }
  // Counts the request and returns true, since the count is at least 1 after the increment.
  bool RequestFolderLoad(const std::string&) override { return ++calls > 0; }
  void AnswerCopyHook(CDesktopIntegrationRequest&) override { ++calls; }
  void OnStart() override { ++starts; }
  void OnStop() override {}
  int calls = 0;
  int starts = 0;
};

class DiBrandTest : public BrandedClientTest {
 protected:
  // The variable belongs to the whole process, so without this a later test that passes off as
  // false would still run with the feature on.
  void TearDown() override {
    unsetenv("TEST_BRAND_NO_DESKTOP");
    BrandedClientTest::TearDown();
  }
  // An engine with a counting handler, started with the feature as given.
  void StartEngine(bool off) {
    // Set before the engine is constructed, so the engine sees it whether it reads the brand then
    // or in Start.
    if (off) setenv("TEST_BRAND_NO_DESKTOP", "1", 1);
    engine = std::make_unique<CDesktopIntegrationHandler>(nullptr);
    auto made = std::make_unique<CountingHandler>(*engine);
    // The raw pointer is taken before the move; the engine owns the handler from then on, so the
    // tests may read the counters only while the engine keeps it.
    handler = made.get();
    std::vector<std::unique_ptr<IDIFolderHandler>> handlers;
    handlers.push_back(std::move(made));
    engine->SetFolderHandlersForTests(std::move(handlers));
    engine->SetPipeNameForTests(L"DiBrand");
    engine->Start();
  }
  std::unique_ptr<CDesktopIntegrationHandler> engine;
  CountingHandler* handler = nullptr;
};

TEST_F(DiBrandTest, Feature18MeansNoPipeAndNothingClaimed) {
  StartEngine(true);
  EXPECT_FALSE(WaitNamedPipeW(L"\\\\.\\pipe\\DiBrand", 0));
  EXPECT_EQ(engine->GetPipeName(), L"");
  // 14 characters become 28 bytes, and the closing NUL makes 30.
  std::string bytes = Utf16Bytes(L"!gi|C:\\P\\a.txt");
  // The message goes straight to the engine, without the pipe; a claimed request would add the
  // answer element after the declaration.
  EXPECT_EQ(engine->AnswerMessage(bytes.data(), bytes.size()), kDiDeclaration);
  EXPECT_FALSE(engine->RequestFolderLoad(nullptr, "C:\\P"));
  EXPECT_FALSE(engine->MarkFolderLoading("C:\\P"));
  // Two ways to ask for a refresh, the free function and the engine's own method; neither may
  // leave a path in the cache's queue.
  RequestDesktopStatusRefresh(L"C:\\P\\a.txt");
  engine->RequestStatusRefresh(std::string("C:\\P\\b.txt"));
  std::string queued;
  EXPECT_FALSE(engine->Cache().PopRefresh(queued)) << queued;
  EXPECT_EQ(handler->calls, 0);
  EXPECT_EQ(handler->starts, 0);
  engine->OnShutdown();
}

TEST_F(DiBrandTest, WithoutTheFeatureThePipeAnswers) {
  StartEngine(false);
  // The pipe may appear only some time after Start returns, so the test polls for it.
  ASSERT_TRUE(WaitUntil([] { return WaitNamedPipeW(L"\\\\.\\pipe\\DiBrand", 0) != FALSE; }, std::chrono::seconds(10), "the pipe"));
  std::string bytes = Utf16Bytes(L"!gi|C:\\P\\a.txt");
  EXPECT_EQ(engine->AnswerMessage(bytes.data(), bytes.size()), kDiDeclaration + "<answer/>");
  EXPECT_EQ(handler->starts, 1);
  engine->OnShutdown();
}

}  // namespace
}  // namespace tarvo::test
