// The server's filtering rules as the share storage's filtering pass meets them: files held back while
// their rule's timer runs, size classes, the first matching rule deciding, documents that leave no
// rules, and expressions that cannot be used.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "FileSystem/ShareinfoFiltering.h"
#include "NodeTestSupport.h"

namespace tarvo::test {
namespace {

constexpr int64_t kNow = 1700000000;
constexpr uint64_t kMB = 1024 * 1024;

class ShareinfoFilteringTest : public NodeLogTest {
 protected:
  void Load(const std::wstring& document) {
    XMLElement root;
    ASSERT_TRUE(XMLServices::LoadFromString(document, root));
    filtering.Load(root);
  }
  // A file under the share root C:\Users\a.
  Node* File(const std::string& name, uint64_t size) {
    return m_root->AddChild(new Node(FileEntry(name, 1000, size)));
  }
  // One filtering pass over the files at the time: what each answered.
  std::vector<bool> Pass(std::initializer_list<Node*> files, int64_t now) {
    std::vector<bool> answers;
    filtering.ClearDirty();
    for (Node* file : files) answers.push_back(filtering.ShouldSend(file, now));
    filtering.UpdateDirtyRules(now);
    return answers;
  }

  CShareinfoFiltering filtering;

 private:
  std::unique_ptr<Node> m_root = std::make_unique<Node>(L"C:\\Users\\a");
};

const wchar_t kPstRule[] =
    LR"(<agent-filtering><file-filter expression="\.pst$"><size expression="gte 10MB"><delay>3600</delay></size></file-filter></agent-filtering>)";

TEST_F(ShareinfoFilteringTest, ALargeMailFileIsSentThenHeldForTheDelayWhileSmallOnesGo) {
  Load(kPstRule);
  Node* mail = File("MAIL.PST", 20 * kMB);
  Node* small = File("small.pst", 1 * kMB);
  EXPECT_EQ(Pass({mail}, kNow), std::vector<bool>{true});
  EXPECT_EQ(Pass({mail, small}, kNow + 10), (std::vector<bool>{false, true}));
  EXPECT_EQ(Pass({mail}, kNow + 3600), std::vector<bool>{false}) << "held until the hour is over, inclusive";
  EXPECT_EQ(Pass({mail}, kNow + 3601), std::vector<bool>{true});
  EXPECT_TRUE(Logged("matched file, timer expired (send=OK) - C:\\Users\\a\\MAIL.PST"));
  EXPECT_TRUE(Logged("matched file, timer not expired (send !OK) - C:\\Users\\a\\MAIL.PST"));
  EXPECT_TRUE(Logged("matched file name, not file size (send=OK) - C:\\Users\\a\\small.pst"));
  EXPECT_TRUE(Logged("dirty rule on \\.pst$ next update at " + std::to_string(kNow + 3600)));
}

TEST_F(ShareinfoFilteringTest, ARuleWithoutSizesHoldsOnlyWithinTheSameSecond) {
  Load(LR"(<agent-filtering><file-filter expression="~\$"/></agent-filtering>)");
  Node* lock = File("~$report.docx", 100);
  EXPECT_EQ(Pass({lock, lock}, kNow), (std::vector<bool>{true, true})) << "the timer starts at the pass's end";
  EXPECT_EQ(Pass({lock}, kNow), std::vector<bool>{false});
  EXPECT_EQ(Pass({lock}, kNow + 1), std::vector<bool>{true});
}

TEST_F(ShareinfoFilteringTest, TheFirstMatchingRuleDecides) {
  Load(LR"(<agent-filtering>
      <file-filter expression="\.pst$"><size expression="lte 1KB"><delay>100</delay></size></file-filter>
      <file-filter expression="mail"/>
    </agent-filtering>)");
  Node* note = File("mail.txt", 10);
  Node* mail = File("MAIL.PST", 20 * kMB);
  EXPECT_EQ(Pass({note}, kNow), std::vector<bool>{true});
  // The second rule's timer runs, but the first rule matches the mail file by name and lets it go.
  EXPECT_EQ(Pass({note, mail}, kNow), (std::vector<bool>{false, true}));
}

// Each size text as the rule reads it: in range, the second pass within the delay holds the file back.
// The unit is all of the text's other characters, so "2 gb" (with its blank) counts bytes.
TEST_F(ShareinfoFilteringTest, SizeTextsMakeTheirRanges) {
  struct Case {
    const wchar_t* expression;
    uint64_t size;
    bool inRange;
  };
  const Case cases[] = {
      {L"gte 10MB", 10 * kMB, true},    {L"gte 10MB", 10 * kMB - 1, false}, {L"lte 1kb", 1024, true},
      {L"lt 1KB", 1025, false},         {L"gte 1tb", 1ull << 40, true},     {L"gte 2 gb", 1, false},
      {L"gte 5 bytes", 5, true},        {L"7", 7, true},                    {L"7", 8, false},
      {L"gte 99999999999999999999tb", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.expression)) + " size " + std::to_string(c.size));
    Load(std::wstring(LR"(<agent-filtering><file-filter expression="x"><s expression=")") + c.expression +
         L"\"><delay>100</delay></s></file-filter></agent-filtering>");
    Node* file = File("x", c.size);
    EXPECT_EQ(Pass({file}, kNow), std::vector<bool>{true});
    EXPECT_EQ(Pass({file}, kNow + 1), std::vector<bool>{!c.inRange});
  }
}

TEST_F(ShareinfoFilteringTest, DocumentsThatLeaveNoRulesLetEverythingThrough) {
  Node* mail = File("MAIL.PST", 20 * kMB);
  for (const wchar_t* document : {LR"(<other-filtering><file-filter expression="\.pst$"/></other-filtering>)",
                                  L"<agent-filtering><note/></agent-filtering>"}) {
    Load(kPstRule);
    ASSERT_EQ(filtering.GetRuleCount(), 1u);
    Pass({mail}, kNow);
    Load(document);
    EXPECT_EQ(filtering.GetRuleCount(), 0u);
    EXPECT_EQ(Pass({mail}, kNow + 1), std::vector<bool>{true}) << "the old rule and its timer are gone";
  }
}

// An expression the engine refuses matches nothing (the file goes) and says so; a size rule without
// a positive delay is reported and kept; nested quantifiers stop at the search limit.
TEST_F(ShareinfoFilteringTest, BadExpressionsAndDelaysAreReportedAndMatchNothing) {
  Load(LR"(<agent-filtering>
      <file-filter expression="(unclosed"/>
      <file-filter expression="(a+)+$"><size expression="gte 0"><delay>0</delay></size></file-filter>
    </agent-filtering>)");
  EXPECT_EQ(filtering.GetRuleCount(), 2u);
  Node* odd = File("(unclosed", 10);
  EXPECT_EQ(Pass({odd}, kNow), std::vector<bool>{true});
  EXPECT_FALSE(LoggedStartingWith("filter expression not usable (matches nothing): (unclosed").empty());
  EXPECT_FALSE(LoggedStartingWith("Check Failed: \"s.delay > 0\"").empty());
  Node* runaway = File(std::string(40, 'a') + "!", 10);
  EXPECT_EQ(Pass({runaway}, kNow), std::vector<bool>{true});
  EXPECT_EQ(Pass({runaway}, kNow), std::vector<bool>{true}) << "a match would hold it within this second";
}

}  // namespace
}  // namespace tarvo::test
